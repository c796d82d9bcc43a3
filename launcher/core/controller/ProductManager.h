#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/controller/MethodResult.h"
#include "launcher/core/controller/ProductInstance.h"
#include "launcher/core/controller/TelemetryCallback.h"
#include "common/src/lanyte/SelectionStrategy.h"
#include "launcher/core/lanyte/WinStoreInstaller.h"
#include "launcher/core/model/Subscription.h"

namespace varnok::net {
class NetQueue;
}
namespace io::gamecore {
class GamecoreApi;
}

namespace controller {

// Publishes the managed products in the productInfo model, keeps their persisted states in
// launcher_product_state.json, and runs the product thread "ProductManager::run", which steps
// every product instance in product-id order, then sleeps until the soonest instance has work
// (nextPassIn) or a request wakes it. Page actions on products go only through requestAction.
//
// One per browser process, made by the start-up code with shared ownership and handed to the
// launcher controller. Construction, loadProductStates, startRunThread, the callback setters and
// shutdown run on the start-up / UI thread; requestAction and hasActiveGame on any thread.
// The instance map is written only during construction and read without a lock afterwards.
class ProductManager {
 public:
  // The rollout selection the instances pick releases with.
  struct ReleaseSelection {
    uint64_t deviceId = 0;
    lanyte::SelectionStrategy strategy = lanyte::SelectionStrategy::STABLE_VERSIONS;
  };

  // Makes the instance of one product row, or none, given the manager's store installer (already
  // initialised). A manager made without a factory manages no instance.
  using InstanceFactory = std::function<std::shared_ptr<ProductInstance>(
      const std::string& productId, const ReleaseSelection& selection,
      const std::shared_ptr<lanyte::IWinStoreInstaller>& storeInstaller)>;

  // `storeInstaller` is the platform's store; none means this platform's, the empty one, which
  // offers no store. The manager initialises it once, before it makes the instances.
  ProductManager(varnok::filesystem::base_filesystem& filesystem,
                 std::shared_ptr<varnok::net::NetQueue> netQueue,
                 std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi,
                 varnok::filesystem::path workDirectory, InstanceFactory makeInstance = {},
                 std::shared_ptr<lanyte::IWinStoreInstaller> storeInstaller = nullptr);
  // Stops and joins the thread if it still runs.
  ~ProductManager();
  ProductManager(const ProductManager&) = delete;
  ProductManager& operator=(const ProductManager&) = delete;

  // Records the selection, loads the product states (an unloadable file is reset to empty and
  // saved, the bad file kept aside), subscribes the saver of the states, and initialises the
  // instances. A second call only records the selection and initialises the instances again.
  void loadProductStates(ReleaseSelection selection);
  // Starts the product thread once; a second call does nothing. Throws std::system_error when
  // the thread cannot be made.
  void startRunThread();

  // Hands the action to the product's instance and returns its answer; none (logged) for a
  // product without an instance. Returns at once.
  [[nodiscard]] std::optional<std::future<MethodResult<void>>> requestAction(
      const std::string& productId, model::ProductState action);
  // True while a game instance is Running or a product instance is launching its product.
  [[nodiscard]] bool hasActiveGame() const;
  // Free space per volume: this system has no volume support, so always none.
  [[nodiscard]] std::optional<std::future<uint64_t>> getVolumeAvailableSpace(
      const std::string& volumeName) const;

  // Each hands the callback to every instance, in product-id order.
  void setOpenMainWindowCallback(const std::function<void()>& callback);
  void setCanCloseCallback(const std::function<void()>& callback);
  void setLaunchedCallback(const std::function<void()>& callback);
  void setTelemetryCallback(const TelemetryCallback& callback);

  // Shuts the instances down first (so that a step in progress returns promptly), then stops
  // and joins the thread.
  void shutdown();

  // The selection recorded by loadProductStates.
  [[nodiscard]] ReleaseSelection releaseSelection() const;

 private:
  void publishProducts(const std::string& systemName, bool isGamecoreClient,
                       const InstanceFactory& makeInstance);
  void run();
  // Sets the running flag from true to false; joins the thread when it was running.
  void stopThread();

  varnok::filesystem::base_filesystem& filesystem_;
  std::shared_ptr<varnok::net::NetQueue> netQueue_;
  std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi_;
  const varnok::filesystem::path workDirectory_;
  mutable std::mutex selectionMutex_;
  ReleaseSelection selection_;  // Guarded by selectionMutex_.
  const std::shared_ptr<lanyte::IWinStoreInstaller> storeInstaller_;
  std::map<std::string, std::shared_ptr<ProductInstance>> instances_;  // by product id
  std::optional<model::Subscription> statesSubscription_;
  // The product thread's sleep between passes, rung by the instances' requests and by the stop.
  // Shared with the instances' wake callbacks, so that a request to an instance that outlived
  // the manager rings nothing that is gone.
  struct Doorbell {
    std::mutex mutex;
    std::condition_variable rung;
    bool ringing = false;  // guarded by mutex
    void ring();
  };
  // Sleeps until `due` has passed (none: until rung), unless it was rung since the last pass.
  void sleepUntilWork(std::optional<std::chrono::steady_clock::duration> due);

  std::atomic<bool> running_{false};
  const std::shared_ptr<Doorbell> doorbell_ = std::make_shared<Doorbell>();
  std::thread thread_;
};

}  // namespace controller

/*
 * Fills the product model from a fixed table, makes an instance for each row where the factory
 * gives one, and steps those instances in turn on one thread. A request goes straight to its
 * instance, whose wake callback rings the doorbell shared with the loop, so the sleep ends early
 * and another pass begins. Loading the states also initialises the instances, so it belongs before
 * the start of the thread. On shutdown the instances are told first and the thread is joined last.
 */
#include "launcher/core/controller/ProductManager.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/ThreadName.h"
#include "launcher/core/model/Constants.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/utils/PersistentStructFiles.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace controller {
namespace {

struct ProductRow {
  const char* productId;
  const char* title;
  model::ProductType type;
};

// In ascending order of the product id.
constexpr ProductRow kProducts[] = {
    {"corvane", "Quillmere for Windows", model::ProductType::Uwp},
    {"torvanel", "Quillmere Torvanel", model::ProductType::Lanyte},
};
// The delivered game is offered on the system the launcher runs on ("linux" here, "windows" in
// the Windows preset); the store edition only where the store is, on Windows.
std::vector<std::string> platformSupport(model::ProductType type) {
  if (type == model::ProductType::Lanyte)
    return {platform::platformFacts().osName == "windows" ? "windows" : "linux"};
  return {"windows"};
}

}  // namespace

ProductManager::ProductManager(varnok::filesystem::base_filesystem& filesystem,
                               std::shared_ptr<varnok::net::NetQueue> netQueue,
                               std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi,
                               varnok::filesystem::path workDirectory,
                               InstanceFactory makeInstance,
                               std::shared_ptr<lanyte::IWinStoreInstaller> storeInstaller)
    : filesystem_(filesystem),
      netQueue_(std::move(netQueue)),
      gamecoreApi_(std::move(gamecoreApi)),
      workDirectory_(std::move(workDirectory)),
      storeInstaller_(storeInstaller ? std::move(storeInstaller)
                                     : std::make_shared<lanyte::EmptyWinStoreInstaller>()) {
  storeInstaller_->initialize();
  // Each access sits in a block of its own, so one store is released before the next is opened and
  // plain copies go on to publishProducts.
  std::string systemName;
  {
    model::SystemInfo::WriteAccess system;
    systemName = system.peek().name;
  }
  bool isGamecoreClient = false;
  {
    model::Constants::WriteAccess constants;
    isGamecoreClient = constants.peek().isGamecoreClient;
  }
  publishProducts(systemName, isGamecoreClient, makeInstance);
  for (const auto& [productId, instance] : instances_)
    instance->setWakeCallback([doorbell = doorbell_] { doorbell->ring(); });
}

// Stops the thread only and does not shut the instances down, so without an earlier shutdown() the
// join waits for the running step to end by itself. After shutdown() there is nothing left to do
// here.
ProductManager::~ProductManager() {
  stopThread();
}

void ProductManager::publishProducts(const std::string& systemName, bool isGamecoreClient,
                                     const InstanceFactory& makeInstance) {
  // Instances made now see the selection of a fresh manager; loadProductStates records the
  // settings-based one later.
  const ReleaseSelection initial;
  // Stays open over the whole loop, so the rows are published together when it ends; the factory
  // therefore runs while this access is held.
  model::ProductInfo::WriteAccess access;
  auto& products = access.get().products;
  for (const ProductRow& row : kProducts) {
    model::Product& product = products[row.productId];
    product.platformSupport = platformSupport(row.type);
    product.productTitle = row.title;
    product.productType = row.type;
    product.productId = row.productId;
    // With the system name "linux", torvanel lists "linux" and counts as supported, while corvane
    // lists "windows" and does not, unless the gamecore client overrides it below.
    product.hasPlatformSupport =
        std::find(product.platformSupport.begin(), product.platformSupport.end(), systemName) !=
        product.platformSupport.end();
    if (product.productType == model::ProductType::Uwp && isGamecoreClient)
      product.hasPlatformSupport = true;
    // A row without an instance is still published in the model, but requestAction answers none
    // for it.
    if (makeInstance) {
      if (std::shared_ptr<ProductInstance> instance = makeInstance(row.productId, initial, storeInstaller_))
        instances_.try_emplace(row.productId, std::move(instance));
    }
  }
}

void ProductManager::loadProductStates(ReleaseSelection selection) {
  {
    std::lock_guard lock(selectionMutex_);
    selection_ = selection;
  }
  // The subscription doubles as the mark of a finished load: a later call must not read the file
  // again over states that have changed since.
  if (!statesSubscription_) {
    model::PersistentProductStates::WriteAccess access;
    model::PersistentProductStates& states = access.get();
    // Read into a separate object, so a file that fails halfway leaves none of its values in the
    // model.
    model::PersistentProductStates loaded;
    if (model::loadFromFile(loaded, filesystem_, workDirectory_)) {
      states = loaded;
    } else {
      QUILL_LOG(Info) << "Unable to load product states. Going to reset product states...";
      states = model::PersistentProductStates();
      model::writeJsonFile(states, filesystem_, workDirectory_);
    }
    // The access marked the store changed: ending it saves the states once more through this
    // listener, normalised, whether they loaded or were reset.
    statesSubscription_ = model::PersistentProductStates::subscribe(
        [&filesystem = filesystem_, directory = workDirectory_](
            const model::PersistentProductStates& current) {
          model::writeJsonFile(current, filesystem, directory);
        },
        false);
  }
  // Runs after the block above, when the access to the states has ended and an instance can open
  // that store itself.
  for (const auto& [productId, instance] : instances_)
    instance->initialize();
}

void ProductManager::startRunThread() {
  bool expected = false;
  // The flag goes up before the thread exists, because run() tests it on entry and would return at
  // once if it were still false.
  if (!running_.compare_exchange_strong(expected, true))
    return;
  QUILL_LOG(Debug) << "Create ProductManager::run thread.";
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    // Lowered again so that a later call can retry and stopThread does not take the thread for
    // running.
    running_ = false;
    throw;
  }
}

void ProductManager::run() {
  threading::setCurrentThreadName("ProductManager::run");
  QUILL_LOG(Debug) << "ProductManager::run thread is running.";
  while (running_) {
    {
      // A request from here on rings again and is seen by the sleep after this pass.
      std::lock_guard lock(doorbell_->mutex);
      doorbell_->ringing = false;
    }
    // The shortest wait any instance asks for. Answers of 120 s and none give 120 s; none from all
    // of them leaves it empty, and the loop then sleeps until it is rung.
    std::optional<std::chrono::steady_clock::duration> due;
    for (const auto& [productId, instance] : instances_) {
      instance->runStateMachine();
      if (!running_)
        break;
      const auto next = instance->nextPassIn();
      if (next && (!due || *next < *due))
        due = next;
    }
    sleepUntilWork(due);
  }
  QUILL_LOG(Debug) << "ProductManager::run thread returned.";
}

void ProductManager::sleepUntilWork(std::optional<std::chrono::steady_clock::duration> due) {
  std::unique_lock lock(doorbell_->mutex);
  const auto woken = [this] { return doorbell_->ringing || !running_; };
  // A due time of zero or less matches neither branch, so the next pass follows without a sleep.
  // The predicate is tested before waiting, so a ring that came during the pass also returns at
  // once.
  if (!due)
    doorbell_->rung.wait(lock, woken);
  else if (*due > std::chrono::steady_clock::duration::zero())
    doorbell_->rung.wait_for(lock, *due, woken);
}

// The flag stays up until the next pass clears it, so a ring with nobody asleep is kept, and
// several rings before that pass count as one.
void ProductManager::Doorbell::ring() {
  {
    std::lock_guard lock(mutex);
    ringing = true;
  }
  rung.notify_all();
}

std::optional<std::future<MethodResult<void>>> ProductManager::requestAction(
    const std::string& productId, model::ProductState action) {
  const auto found = instances_.find(productId);
  if (found == instances_.end()) {
    QUILL_LOG_BREADCRUMB(Error, product) << "Failed to find product instance " << productId;
    return std::nullopt;
  }
  // The instance can answer none as well, when it refuses the request, so a caller cannot tell a
  // refusal from an unknown id by the result alone.
  return found->second->requestStateChange(action);
}

bool ProductManager::hasActiveGame() const {
  {
    model::GameInstances::WriteAccess games;
    if (games.peek().hasInstanceInState(model::GameInstanceState::Running))
      return true;
  }
  return std::any_of(instances_.begin(), instances_.end(), [](const auto& entry) {
    return entry.second->getState() == model::ProductState::LaunchProduct;
  });
}

std::optional<std::future<uint64_t>> ProductManager::getVolumeAvailableSpace(
    const std::string& /*volumeName*/) const {
  return std::nullopt;
}

void ProductManager::setOpenMainWindowCallback(const std::function<void()>& callback) {
  for (const auto& [productId, instance] : instances_)
    instance->setOpenMainWindowCallback(callback);
}

void ProductManager::setCanCloseCallback(const std::function<void()>& callback) {
  for (const auto& [productId, instance] : instances_)
    instance->setCanCloseCallback(callback);
}

void ProductManager::setLaunchedCallback(const std::function<void()>& callback) {
  for (const auto& [productId, instance] : instances_)
    instance->setLaunchedCallback(callback);
}

void ProductManager::setTelemetryCallback(const TelemetryCallback& callback) {
  for (const auto& [productId, instance] : instances_)
    instance->setTelemetryCallback(callback);
}

void ProductManager::shutdown() {
  QUILL_LOG_BREADCRUMB(Info, product) << "Stopping ~ProductManager..";
  for (const auto& [productId, instance] : instances_) {
    QUILL_LOG(Debug) << "Attempting to shutdown product instance : " << productId;
    instance->shutdown();
    QUILL_LOG(Debug) << "Finished shutdown of product instance : " << productId;
  }
  // Returns at once if the thread was never started; the instances have been shut down either way.
  stopThread();
  QUILL_LOG_BREADCRUMB(Info, product) << "~ProductManager was stopped successfully";
}

void ProductManager::stopThread() {
  bool expected = true;
  // Lets exactly one caller through to the join, so shutdown() followed by the destructor joins
  // once. A second caller returns without waiting for the thread to end. The product thread itself
  // must not come here, as it would join itself.
  if (!running_.compare_exchange_strong(expected, false))
    return;
  // Rung under its mutex, so that a sleeping thread cannot miss the stop between its test of
  // the flag and its wait.
  doorbell_->ring();
  if (thread_.joinable())
    thread_.join();
}

ProductManager::ReleaseSelection ProductManager::releaseSelection() const {
  std::lock_guard lock(selectionMutex_);
  return selection_;
}

}  // namespace controller

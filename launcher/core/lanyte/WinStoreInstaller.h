#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>

#include "launcher/core/model/DownloadQueue.h"

namespace lanyte {

// The store's record of one product's install operation.
struct ProductState {
  std::string first;   // not read by the launcher
  std::string second;  // not read by the launcher
  model::DownloadState state = model::DownloadState::Idle;  // Succeeded means installed
  double progress = 0;  // percent, 0 to 100
  std::uint64_t totalBytes = 0;
  std::uint64_t currentBytes = 0;
};

// The launcher's interface to a platform store: availability, watches of products and packages,
// a product's state, and install, update, pause, resume, cancel, removal and launch of store
// packages. Callers hold it by shared pointer and call it from the product thread and the
// installers' threads. Every future it returns carries a shared state. Listeners and callbacks
// may be called on any thread, never from inside the call that registered them or from inside
// queryProductState.
class IWinStoreInstaller {
 public:
  using StateListener = std::function<void(const ProductState&)>;

  virtual ~IWinStoreInstaller() = default;
  virtual bool isSupported() = 0;
  virtual void initialize() = 0;
  virtual void unwatchProduct(const std::string& storeId) = 0;
  virtual void watchProduct(const std::string& storeId, StateListener listener) = 0;
  virtual void finishProductWatch(const std::string& storeId) = 0;
  virtual void watchPackage(const std::string& packageFamilyName, std::function<void()> changed) = 0;
  virtual void unwatchPackage(const std::string& packageFamilyName) = 0;
  virtual ProductState queryProductState(const std::string& storeId,
                                         const std::string& packageFamilyName) = 0;
  virtual bool isPackageInstalled(const std::string& storeId, const std::string& packageFamilyName) = 0;
  virtual bool isUpdateAvailable(const std::string& storeId, const std::string& packageFamilyName) = 0;
  virtual void cancelInstall(const std::string& storeId) = 0;
  virtual void pauseInstall(const std::string& storeId) = 0;
  virtual void resumeInstall(const std::string& storeId) = 0;
  // `mode`: 0 a new installation, 1 a repair.
  virtual std::future<std::string> startInstall(const std::string& storeId,
                                                const std::optional<std::string>& skuId,
                                                std::int32_t mode) = 0;
  // Ready when the product's running store operation has ended.
  virtual std::future<std::string> queryProductInfo(const std::string& storeId) = 0;
  virtual void followOperation(const std::string& storeId) = 0;
  // Ready when the update has ended.
  virtual std::future<std::string> continueInstall(const std::string& packageFamilyName) = 0;
  virtual std::future<bool> launchPackage(const std::string& packageFamilyName,
                                          const std::optional<std::string>& arguments) = 0;
  virtual std::future<std::error_code> removePackage(const std::string& packageFamilyName,
                                                     bool removeSaveData) = 0;
  virtual std::string getVersion(const std::string& storeId) = 0;
  virtual std::future<std::uint64_t> queryNumber(const std::string& argument) = 0;
};

// The store installer of a platform without a store: not supported, and every query answers
// at once with an empty, false or "not supported" result.
class EmptyWinStoreInstaller : public IWinStoreInstaller {
 public:
  bool isSupported() override { return false; }
  void initialize() override {}
  void unwatchProduct(const std::string&) override {}
  void watchProduct(const std::string&, StateListener) override {}
  void finishProductWatch(const std::string&) override {}
  void watchPackage(const std::string&, std::function<void()>) override {}
  void unwatchPackage(const std::string&) override {}
  ProductState queryProductState(const std::string&, const std::string&) override { return {}; }
  bool isPackageInstalled(const std::string&, const std::string&) override { return false; }
  bool isUpdateAvailable(const std::string&, const std::string&) override { return false; }
  void cancelInstall(const std::string&) override {}
  void pauseInstall(const std::string&) override {}
  void resumeInstall(const std::string&) override {}
  std::future<std::string> startInstall(const std::string&, const std::optional<std::string>&,
                                        std::int32_t) override;
  std::future<std::string> queryProductInfo(const std::string&) override;
  void followOperation(const std::string&) override {}
  std::future<std::string> continueInstall(const std::string&) override;
  std::future<bool> launchPackage(const std::string&, const std::optional<std::string>&) override;
  std::future<std::error_code> removePackage(const std::string&, bool) override;
  std::string getVersion(const std::string&) override { return {}; }
  std::future<std::uint64_t> queryNumber(const std::string&) override;
};

// A future that is ready with `value`.
template <class T>
std::future<T> readyFuture(T value) {
  std::promise<T> promise;
  promise.set_value(std::move(value));
  return promise.get_future();
}

}  // namespace lanyte

#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "launcher/core/lanyte/Installer.h"
#include "launcher/core/lanyte/WinStoreInstaller.h"

namespace lanyte {

// The installer of a product installed as a store app: the store does the work; this forwards
// install, continue, pause, cancel and resume to it and mirrors the store's state into one game
// instance of the product and its download entry "download-uwp-" + product id. The store-state
// listener holds only a weak reference, so a late report touches nothing of a destroyed
// installer.
class UwpInstaller : public Installer {
 public:
  static constexpr const char* kDownloadIdPrefix = "download-uwp-";

  UwpInstaller(const std::string& productId, const std::string& storeProductId,
               const std::optional<std::string>& storeSkuId, const std::string& packageFamilyName,
               std::shared_ptr<IWinStoreInstaller> store, std::int32_t intent);

  std::int32_t getState() const override { return intent_.load(); }
  void pause() override;
  void cancel() override;
  void resume() override;

  // Shows the entry when the model is shown, then follows the store's reports.
  void watchStoreState();
  void stopWatchingStoreState();
  // `repair`: 1 for a repair, 0 for an installation; passed to the store unchanged.
  std::future<std::string> startInstall(std::int32_t repair);
  std::future<std::string> continueInstall();
  std::future<std::string> queryProductInfo();
  void setState(std::int32_t intent) { intent_.store(intent); }
  // Makes the product's game instance and its download entry when missing (the store is asked
  // for the state each time).
  void ensureDownloadEntry();

 private:
  void listen();
  void onStoreState(const ProductState& state);

  std::atomic<std::uint32_t> mInstanceId_{0};
  const std::string productId_;
  const std::string storeProductId_;
  const std::optional<std::string> storeSkuId_;
  const std::string packageFamilyName_;
  const std::shared_ptr<IWinStoreInstaller> store_;
  std::atomic<std::int32_t> intent_;
};

}  // namespace lanyte

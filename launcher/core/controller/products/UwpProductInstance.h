#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "launcher/core/controller/ProductInstance.h"
#include "launcher/core/lanyte/UwpInstaller.h"
#include "launcher/core/lanyte/WinStoreInstaller.h"
#include "launcher/core/model/LaunchError.h"

namespace controller {

// The product instance of a product the platform store installs and runs. It downloads nothing
// itself: it asks the store for the package's state, installs, updates and repairs through a
// lanyte::UwpInstaller, removes and launches through the store, keeps the product entry, game
// instance and download entry current, and asks the store for updates at most every 12 hours
// (the time of the last ask is kept in launcher_product_state.json, in wall-clock seconds, so
// the rule holds across a restart of the computer). Always owned by a shared pointer (create).
// Steps run on the product thread; the package watcher reaches the instance only through a weak
// reference, from the store's threads.
class UwpProductInstance : public ProductInstance,
                           public std::enable_shared_from_this<UwpProductInstance> {
 public:
  struct Settings {
    std::string packageFamilyName;
    std::string storeId;
    std::string secondStoreId;
    std::optional<std::string> skuId;
    std::uint64_t downloadSizeEstimate = 0;
    std::uint64_t installSizeEstimate = 0;
  };
  // What the next install step does.
  static constexpr std::int32_t kNewInstall = 0;
  static constexpr std::int32_t kUpdate = 1;
  static constexpr std::int32_t kRepair = 2;
  // How long an answer of the store about updates holds.
  static constexpr std::int64_t kUpdateCheckSeconds = 43200;

  static std::shared_ptr<UwpProductInstance> create(
      std::shared_ptr<lanyte::IWinStoreInstaller> storeInstaller, Settings settings,
      const std::string& productId, bool uiUpdatable);
  ~UwpProductInstance() override;

  void initialize() override;
  void shutdown() override;
  std::int32_t getInstallStatus() override;
  bool hasSkuId() const override { return settings_.skuId.has_value(); }
  std::optional<std::string> getStoreId() const override { return settings_.storeId; }
  std::optional<std::string> getSecondStoreId() const override { return settings_.secondStoreId; }
  std::optional<std::string> getSkuId() const override { return settings_.skuId; }

  // Replaces the wall clock (seconds since 1970) of the update-check rule.
  void setWallClockForTesting(std::function<std::int64_t()> now) { wallClock_ = std::move(now); }

 protected:
  UwpProductInstance(std::shared_ptr<lanyte::IWinStoreInstaller> storeInstaller, Settings settings,
                     const std::string& productId, bool uiUpdatable);

  StepResult updateProductInfo() override;
  StepResult installProduct() override;
  StepResult repairProduct() override;
  StepResult removeProduct(bool removeSaveData) override;
  MethodResult<void> launchProduct() override;
  InstallerResult createInstaller() override;

 private:
  std::shared_ptr<lanyte::UwpInstaller> storeAdapter() const;
  void setStoreInstallState(std::int32_t state);
  void publishStoreInstallState(std::int32_t state);
  void clearPendingUpdate();
  void followRunningOperation();
  void reportLaunchFailure(model::LaunchErrors code);
  void sendLaunchedTelemetry();
  bool isUpdateCheckDue();
  void recordUpdateCheck();
  void onPackageChanged();

  const std::shared_ptr<lanyte::IWinStoreInstaller> storeInstaller_;
  const Settings settings_;
  std::atomic<std::int32_t> storeInstallState_{kNewInstall};
  std::future<void> trackingTask_;
  std::function<std::int64_t()> wallClock_;
};

}  // namespace controller

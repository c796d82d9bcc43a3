/*
 * Runs a Windows Store package as a launcher product, leaving the package work to a store
 * installer and publishing the progress in the shared models. A product check asks the store for
 * the package's state, then follows a running operation, offers an install or update, or clears
 * what was pending. The state chosen there is kept in the instance and copied to the installer
 * adapter, from which the install step picks the store call. Package notifications and the
 * tracking task run beside these steps and hold only weak references, so the instance must be
 * owned by a shared_ptr.
 */
#include "launcher/core/controller/products/UwpProductInstance.h"

#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/JointWriteAccess.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/ProductInfo.h"

namespace controller {
namespace {

// Wall clock time, not a steady clock, because the value is stored in the persistent product
// states and compared with later readings, and a steady clock's start point has no meaning across
// restarts.
std::int64_t wallClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Hands the new object straight to a shared_ptr. weak_from_this() gives an empty pointer for an
// object without such an owner, and the package callback and the tracking task would then do
// nothing.
std::shared_ptr<UwpProductInstance> UwpProductInstance::create(
    std::shared_ptr<lanyte::IWinStoreInstaller> storeInstaller, Settings settings,
    const std::string& productId, bool uiUpdatable) {
  return std::shared_ptr<UwpProductInstance>(
      new UwpProductInstance(std::move(storeInstaller), std::move(settings), productId, uiUpdatable));
}

// The store installer may be null. The instance then reports the product as not installed, still
// offers it as a new install, and fails on launch or removal.
UwpProductInstance::UwpProductInstance(std::shared_ptr<lanyte::IWinStoreInstaller> storeInstaller,
                                       Settings settings, const std::string& productId,
                                       bool uiUpdatable)
    : ProductInstance(productId, uiUpdatable, model::ProductType::Uwp),
      storeInstaller_(std::move(storeInstaller)),
      settings_(std::move(settings)),
      wallClock_(wallClockSeconds) {}

// Ends the watch that initialize() began, under the same family name. A callback that arrives
// during destruction finds its weak reference expired and does nothing.
UwpProductInstance::~UwpProductInstance() {
  if (storeInstaller_)
    storeInstaller_->unwatchPackage(settings_.packageFamilyName);
}

void UwpProductInstance::initialize() {
  if (!storeInstaller_)
    return;
  // The weak capture keeps the watch from holding the instance alive, and the locked pointer keeps
  // it alive while one callback runs.
  storeInstaller_->watchPackage(settings_.packageFamilyName,
                                [weak = weak_from_this()] {
                                  if (const auto self = weak.lock())
                                    self->onPackageChanged();
                                });
}

// The adapter stops watching the store before the base class shuts down, so the watch does not
// outlast the part it reports to.
void UwpProductInstance::shutdown() {
  if (const auto adapter = storeAdapter())
    adapter->stopWatchingStoreState();
  ProductInstance::shutdown();
}

// Gives only 2 for installed or 3 for not installed. Without a store installer the answer is 3,
// which launchProduct() relies on before it uses that pointer.
std::int32_t UwpProductInstance::getInstallStatus() {
  const bool installed = storeInstaller_ && storeInstaller_->isPackageInstalled(
                                                settings_.storeId, settings_.packageFamilyName);
  return installed ? 2 : 3;
}

// Null both when no installer exists yet and when the current one is of another type, so callers
// have to test the result.
std::shared_ptr<lanyte::UwpInstaller> UwpProductInstance::storeAdapter() const {
  return std::dynamic_pointer_cast<lanyte::UwpInstaller>(getInstaller());
}

// Keeps the state in two places: the member feeds an adapter made later by createInstaller(),
// while the call updates one that already exists. Setting just one would let installProduct() act
// on an old state.
void UwpProductInstance::setStoreInstallState(std::int32_t state) {
  storeInstallState_ = state;
  if (const auto adapter = storeAdapter())
    adapter->setState(state);
}

// Accepts only a new install or an update; repairProduct() sets the repair state itself. The state
// is stored before the UI check, so an instance that may not touch the UI still installs in the
// right way.
void UwpProductInstance::publishStoreInstallState(std::int32_t state) {
  if (state != kNewInstall && state != kUpdate)
    return;
  setStoreInstallState(state);
  if (!isUiUpdatable())
    return;
  model::ProductInfo::WriteAccess products;
  const auto entry = products.get().products.find(productId());
  if (entry == products.get().products.end())
    return;
  model::ProductUpdate pending;
  pending.isRepair = false;
  // These sizes are the estimates from the product's settings, not measurements, and apply equally
  // to an install and an update.
  pending.downloadRequiredForAction = settings_.downloadSizeEstimate;
  pending.storageRequiredForAction = settings_.installSizeEstimate;
  pending.storageUsedAfter = settings_.installSizeEstimate;
  pending.storageUsedNow = 0;
  pending.storageDelta = 0;
  entry->second.pendingUpdate = pending;
}

void UwpProductInstance::clearPendingUpdate() {
  if (!isUiUpdatable())
    return;
  model::ProductInfo::WriteAccess products;
  const auto entry = products.get().products.find(productId());
  if (entry != products.get().products.end() && entry->second.pendingUpdate)
    entry->second.pendingUpdate.reset();
}

// Decides in a fixed order: no store installer, running operation, not installed, update
// available, up to date. A running operation comes before the installed test because a package
// still being installed would otherwise be offered as a new install.
ProductInstance::StepResult UwpProductInstance::updateProductInfo() {
  if (!storeInstaller_) {
    publishStoreInstallState(kNewInstall);
    return MethodResult<void>();
  }
  bool running = false;
  bool installed = false;
  {
    model::ProductInfo::WriteAccess products;
    auto& entries = products.get().products;
    const auto entry = entries.find(productId());
    const lanyte::ProductState state =
        storeInstaller_->queryProductState(settings_.storeId, settings_.packageFamilyName);
    installed = state.state == model::DownloadState::Succeeded;
    if (isUiUpdatable() && entry != entries.end())
      entry->second.isInstalled = installed;
    // An operation in the Errored state counts as running too, so it is followed rather than
    // replaced by a new offer.
    running = state.state == model::DownloadState::Preparing ||
              state.state == model::DownloadState::Downloading ||
              state.state == model::DownloadState::Finalizing ||
              state.state == model::DownloadState::Errored;
    // A pending update that is already there is kept along with its figures; otherwise an empty
    // one marks that something is under way.
    if (running && isUiUpdatable() && entry != entries.end() && !entry->second.pendingUpdate) {
      model::ProductUpdate pending;
      pending.isRepair = false;
      entry->second.pendingUpdate = pending;
    }
  }
  // Acted on after the block above has closed the product table, since following the operation may
  // create an installer and requests a state change.
  if (running) {
    followRunningOperation();
    return MethodResult<void>();
  }
  if (!installed) {
    publishStoreInstallState(kNewInstall);
    return MethodResult<void>();
  }
  if (isUpdateCheckDue()) {
    const bool available =
        storeInstaller_->isUpdateAvailable(settings_.storeId, settings_.packageFamilyName);
    // Recorded once the store has answered, whatever the answer, so the next query waits for the
    // full interval even when no update was found.
    recordUpdateCheck();
    if (available) {
      publishStoreInstallState(kUpdate);
      return MethodResult<void>();
    }
  }
  setInstallInProgress(false);
  clearPendingUpdate();
  return MethodResult<void>();
}

// Attaches to an operation that the store is already running: takes or makes the adapter, waits
// for the operation's end on a separate thread, and moves the state machine to the install step.
void UwpProductInstance::followRunningOperation() {
  std::shared_ptr<lanyte::Installer> installer = getInstaller();
  if (!installer)
    installer = makeInstaller();
  const auto adapter = std::dynamic_pointer_cast<lanyte::UwpInstaller>(installer);
  if (!adapter)
    return;
  // Set before the task starts, because the task clears it. In the other order a quickly ended
  // operation could clear the flag first and leave it set for good.
  setInstallInProgress(true);
  std::future<std::string> operation = adapter->queryProductInfo();
  // The future can only be moved, and get() changes it, hence the move into a mutable lambda.
  // Assigning a new task waits for an earlier one to end, as the last future of std::async blocks
  // when it lets go of its task.
  trackingTask_ = std::async(std::launch::async, [weak = weak_from_this(),
                                                  operation = std::move(operation)]() mutable {
    try {
      // The returned text is not used. get() is called so that a failure is rethrown here and
      // logged, after which the flag is cleared just as on success.
      operation.get();
    } catch (const std::exception& e) {
      QUILL_LOG_BREADCRUMB(Error, product) << "Failed to track install, exception : " << e.what();
    }
    if (const auto self = weak.lock())
      self->setInstallInProgress(false);
  });
  // The state change is requested last, when the adapter, the flag and the tracking task are in
  // place; its result is deliberately dropped.
  storeInstaller_->followOperation(settings_.storeId);
  (void)requestStateChange(model::ProductState::InstallProduct);
}

// Blocks until the store operation has ended. The adapter's state selects the call:
// startInstall(0) for a new install, startInstall(1) for a repair, continueInstall() for an
// update.
ProductInstance::StepResult UwpProductInstance::installProduct() {
  std::shared_ptr<lanyte::Installer> installer = getInstaller();
  if (!installer)
    installer = makeInstaller();
  const auto adapter = std::dynamic_pointer_cast<lanyte::UwpInstaller>(installer);
  if (!adapter)
    return MethodResult<void>(
        MethodError(MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT, "Failed initialize installer"));
  // From here on, each return below clears the flag again. A new way out must do the same, or the
  // product would go on showing an installation.
  setInstallInProgress(true);
  try {
    std::future<std::string> operation;
    switch (adapter->getState()) {
      case kNewInstall:
        operation = adapter->startInstall(0);
        break;
      case kRepair:
        operation = adapter->startInstall(1);
        break;
      case kUpdate:
        operation = adapter->continueInstall();
        break;
      default:
        QUILL_LOG_BREADCRUMB(Error, product) << "Invalid install state reached";
        setInstallInProgress(false);
        return MethodResult<void>(MethodError(MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT,
                                              "Invalid install state reached"));
    }
    operation.wait();  // throws std::future_error without a shared state
    clearPendingUpdate();
    setInstallInProgress(false);
    return MethodResult<void>();
  } catch (const std::exception& e) {
    QUILL_LOG_BREADCRUMB(Error, product) << "Failed to track install, exception : " << e.what();
    setInstallInProgress(false);
    return MethodResult<void>(
        MethodError(MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT, "Install failed"));
  }
}

// Marks the pending update as a repair, keeping any figures it has, and then runs the ordinary
// install step. The repair state must be set before that step, which reads it from the adapter or
// passes it to a new one.
ProductInstance::StepResult UwpProductInstance::repairProduct() {
  {
    model::ProductInfo::WriteAccess products;
    const auto entry = products.get().products.find(productId());
    if (entry != products.get().products.end()) {
      if (!entry->second.pendingUpdate)
        entry->second.pendingUpdate = model::ProductUpdate();
      entry->second.pendingUpdate->isRepair = true;
    }
  }
  setStoreInstallState(kRepair);
  return installProduct();
}

// Shows the removal in the download queue, waits for the store to remove the package, and drops
// the game instance only if that succeeded. Failures arrive either as an error code or as an
// exception, and both become FAILED_TO_REMOVE_APPLICATION.
ProductInstance::StepResult UwpProductInstance::removeProduct(bool removeSaveData) {
  try {
    {
      // Opens both models together because the queue entry is built from the instance created
      // here. The block closes them before the wait for the removal, which can take long.
      model::JointWriteAccess<model::DownloadQueue, model::GameInstances> access;
      model::GameInstances& games = access.get<model::GameInstances>();
      games.createInstance(productId());
      games.setState(productId(), model::GameInstanceState::Downloading);
      access.get<model::DownloadQueue>().updateEntry(games.findByProductId(productId()),
                                                     model::DownloadState::Finalizing, 0, 0, 0);
    }
    // Thrown to reach the handler below, so a missing store installer is logged and reported like
    // a failed removal.
    if (!storeInstaller_)
      throw std::runtime_error("no store installer");
    const std::error_code error =
        storeInstaller_->removePackage(settings_.packageFamilyName, removeSaveData).get();
    if (error) {
      return MethodResult<void>(MethodError(MethodErrorCodes::FAILED_TO_REMOVE_APPLICATION,
                                            "Failed to remove application - " + error.message()));
    }
    model::GameInstances::WriteAccess games;
    games.get().removeByProductId(productId());
    return MethodResult<void>();
  } catch (const std::exception& e) {
    QUILL_LOG_REPORT(Error) << "Failed to remove " << productId() << " - " << e.what();
    return MethodResult<void>(
        MethodError(MethodErrorCodes::FAILED_TO_REMOVE_APPLICATION, "Failed to remove application"));
  }
}

MethodResult<void> UwpProductInstance::launchProduct() {
  // Also covers a missing store installer, for which the status is 3, so the calls through that
  // pointer further down need no test of their own.
  if (getInstallStatus() == 3) {
    reportLaunchFailure(model::LaunchErrors::GAME_MISSING);
    QUILL_LOG_BREADCRUMB(Error, product) << "Product '" << productId() << "' is not installed";
    QUILL_LOG_REPORT(Error) << "Failed to find application";
    return MethodError(MethodErrorCodes::FAILED_TO_FIND_INSTALLED_PRODUCT,
                       "Failed to find installed product");
  }
  QUILL_LOG(Info) << "Product '" << productId() << "' ";
  bool started = false;
  try {
    started = storeInstaller_->launchPackage(settings_.packageFamilyName, std::nullopt).get();
  } catch (const std::exception&) {
    started = false;  // a future without a shared state
  }
  if (!started) {
    reportLaunchFailure(model::LaunchErrors::GAME_MISSING);
    QUILL_LOG_BREADCRUMB(Error, product) << "Product '" << productId() << "' did not launch";
    QUILL_LOG_REPORT(Error) << "Failed to launch win store application";
    return MethodError(MethodErrorCodes::FAILED_TO_LAUNCH_APPLICATION, "Failed to launch product");
  }
  const auto setGameState = [this](model::GameInstanceState state) {
    if (!isUiUpdatable())
      return;
    model::GameInstances::WriteAccess games;
    games.get().setState(productId(), state);
  };
  // The order is what observers see: Running, then telemetry and the launch notice, then Ended.
  // Ended follows as soon as notifyLaunched() returns; the game's own exit is not awaited here.
  setGameState(model::GameInstanceState::Running);
  sendLaunchedTelemetry();
  notifyLaunched();
  setGameState(model::GameInstanceState::Ended);
  return {};
}

// A new adapter starts with the stored state, so a state chosen before it existed is not lost. The
// UI flag is set before the store watch begins.
InstallerResult UwpProductInstance::createInstaller() {
  auto adapter = std::make_shared<lanyte::UwpInstaller>(productId(), settings_.storeId,
                                                        settings_.skuId, settings_.packageFamilyName,
                                                        storeInstaller_, storeInstallState_.load());
  adapter->uiUpdate = isUiUpdatable();
  adapter->watchStoreState();
  return {std::nullopt, adapter};
}

// Adds the error to those the instance already has and marks the launch as failed. Without a game
// instance for the product there is nothing to mark, and the caller's returned error is the only
// report.
void UwpProductInstance::reportLaunchFailure(model::LaunchErrors code) {
  if (!isUiUpdatable())
    return;
  model::GameInstances::WriteAccess games;
  model::GameInstance* game = games.get().findByProductId(productId());
  if (!game)
    return;
  game->errors.emplace_back(code);
  game->state = model::GameInstanceState::LaunchFailed;
}

// Called only after a successful launch, so the store installer is known to exist. An empty
// version is sent as "unknown".
void UwpProductInstance::sendLaunchedTelemetry() {
  const std::string version = storeInstaller_->getVersion(settings_.storeId);
  Json::Value properties(Json::objectValue);
  properties["product_id"] = productId();
  properties["product_version"] = version.empty() ? "unknown" : version;
  properties["product_channel"] = "unknown";
  sendTelemetry("launched_product", io::quillmereservices::PrivacyTagEnterprise::SupportData,
                properties);
}

// A product with no stored time counts as due, so the first check after an installation is not
// delayed.
bool UwpProductInstance::isUpdateCheckDue() {
  const std::int64_t now = wallClock_();
  model::PersistentProductStates::WriteAccess states;
  const auto& products = states.peek().products;
  const auto entry = products.find(productId());
  if (entry == products.end() || !entry->second.lastEpochTimeUpdateCheck)
    return true;
  const std::int64_t last = *entry->second.lastEpochTimeUpdateCheck;
  // A time ahead of the clock (a clock set back) must not hold the check off.
  if (last > now)
    return true;
  // The difference cannot be negative here, as later times were handled above. The bound is
  // inclusive: a check exactly kUpdateCheckSeconds old is due again.
  return now - last >= kUpdateCheckSeconds;
}

// Reads the clock again, so the interval runs from the end of the store query and not from its
// start. The index operator creates the product's entry on the first check.
void UwpProductInstance::recordUpdateCheck() {
  const std::int64_t now = wallClock_();
  model::PersistentProductStates::WriteAccess states;
  states.get().products[productId()].lastEpochTimeUpdateCheck = now;
}

// Handles each notification as the package being gone, without asking the store: the game instance
// is removed, the product is marked as not installed, and a new install is offered.
void UwpProductInstance::onPackageChanged() {
  if (!isUiUpdatable())
    return;
  {
    model::JointWriteAccess<model::GameInstances, model::ProductInfo> access;
    access.get<model::GameInstances>().removeByProductId(productId());
    auto& products = access.get<model::ProductInfo>().products;
    const auto entry = products.find(productId());
    if (entry != products.end())
      entry->second.isInstalled = false;
  }
  // Called after the joint access has closed, because it opens the product table itself.
  publishStoreInstallState(kNewInstall);
}

}  // namespace controller

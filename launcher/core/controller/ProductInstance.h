#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "launcher/core/controller/MethodResult.h"
#include "launcher/core/controller/TelemetryCallback.h"
#include "launcher/core/lanyte/Installer.h"
#include "launcher/core/model/ProductInfo.h"

namespace controller {

// What createInstaller gives: the new installer, or the error that kept it from being made.
struct InstallerResult {
  std::optional<MethodError> error;
  std::shared_ptr<lanyte::Installer> installer;
};

// One product's state machine (update check, install, pause, resume, cancel, repair, removal,
// launch), stepped by the product manager's thread. Requests come from any thread and are
// answered through futures: each requested state has at most one pending promise, registered
// before the request becomes visible to the product thread, and settled exactly once (with the
// step's result, an interruption error, a replacement or the shutdown). A kind supplies the
// product's steps; the base owns the machine, the installer pointer and the four callbacks
// into the launcher controller. Owned by the product manager with shared ownership.
class ProductInstance {
 public:
  using Clock = std::chrono::steady_clock;
  // A step's outcome; none while the step has not finished (the machine stays in its state).
  using StepResult = std::optional<MethodResult<void>>;

  // The pace of the machine: one pass per 100 ms while it has work, and an automatic update
  // check from Idle at most every 120 s.
  static constexpr auto kPassPause = std::chrono::milliseconds(100);
  static constexpr auto kAutomaticCheckInterval = std::chrono::seconds(120);

  ProductInstance(std::string productId, bool uiUpdatable, model::ProductType productType);
  // Marks the instance shut down when shutdown was never called (and logs it).
  virtual ~ProductInstance();
  ProductInstance(const ProductInstance&) = delete;
  ProductInstance& operator=(const ProductInstance&) = delete;

  // Passes of the machine until a step asks to stop or shutdown was requested. Product thread.
  virtual void runStateMachine();
  // Queues the action for the machine (pause, resume and cancel go straight to the installer
  // during an install or repair); none when the request is refused. Any thread.
  virtual std::optional<std::future<MethodResult<void>>> requestStateChange(
      model::ProductState requested);
  // One-time start-up once the product states are loaded.
  virtual void initialize() = 0;
  // Settles every pending promise with SHUTTING_DOWN; the machine returns after its step.
  virtual void shutdown();
  // 0 installed, 1 incomplete, 2 found without version, 3 not installed.
  virtual std::int32_t getInstallStatus() = 0;
  virtual bool hasSkuId() const { return false; }
  // Each replaces the callback of that kind; safe against another thread calling it.
  virtual void setOpenMainWindowCallback(std::function<void()> callback);
  virtual void setCanCloseCallback(std::function<void()> callback);
  // Called after a launch step has started the product.
  virtual void setLaunchedCallback(std::function<void()> callback);
  virtual void setTelemetryCallback(TelemetryCallback callback);
  // Called on the requesting thread whenever a request reaches the machine, so that a product
  // thread that sleeps until it has work wakes for it.
  virtual void setWakeCallback(std::function<void()> callback);

  // How long after the last call of runStateMachine the next one has work: zero while a
  // request is pending or a step is unfinished, the time to the automatic check while Idle, and
  // none (no work until a request wakes the machine) while the step waits only for a request.
  // Product thread.
  [[nodiscard]] virtual std::optional<Clock::duration> nextPassIn() const;
  virtual std::optional<std::string> getStoreId() const { return std::nullopt; }
  virtual std::optional<std::string> getSecondStoreId() const { return std::nullopt; }
  virtual std::optional<std::string> getSkuId() const { return std::nullopt; }

  // The state the machine is in (a composite answers its active form's). Any thread.
  [[nodiscard]] virtual model::ProductState getState() const { return currentState_.load(); }
  [[nodiscard]] bool isUiUpdatable() const { return uiUpdatable_.load(); }
  [[nodiscard]] const std::string& productId() const { return productId_; }

  // Replaces the monotonic clock and the pacing sleep of the machine; before the first pass.
  void setClockForTesting(std::function<Clock::time_point()> now,
                          std::function<void(Clock::time_point)> sleepUntil);

 protected:
  virtual StepResult updateProductInfo() = 0;
  virtual StepResult installProduct() = 0;
  virtual StepResult repairProduct() = 0;
  virtual StepResult removeProduct(bool removeSaveData) = 0;
  // Flips the UI-update flag (also the installer's) and hands the product entry over.
  virtual StepResult toggleUiUpdate();
  virtual MethodResult<void> launchProduct() = 0;
  virtual InstallerResult createInstaller() = 0;
  // True while the current state's step would do nothing until a request arrives (a paused
  // install); such a machine is not stepped meanwhile.
  virtual bool waitsForRequest() const { return false; }

  // Makes and keeps a new installer through createInstaller; null (the error kept as the last
  // installer error) when it fails.
  std::shared_ptr<lanyte::Installer> makeInstaller();
  [[nodiscard]] std::shared_ptr<lanyte::Installer> getInstaller() const;
  [[nodiscard]] std::optional<MethodError> lastInstallerError() const;
  void setInstallInProgress(bool inProgress) { installInProgress_ = inProgress; }
  [[nodiscard]] bool installInProgress() const { return installInProgress_.load(); }
  void sendTelemetry(const std::string& eventName, io::quillmereservices::PrivacyTagEnterprise tag,
                     const Json::Value& properties);
  void notifyOpenMainWindow();
  void notifyCanClose();
  void notifyLaunched();

 private:
  // The outcome of one state's step within a pass.
  struct Step {
    model::ProductState next = model::ProductState::Idle;
    StepResult result;
    bool keepGoing = true;
  };
  Step step(model::ProductState state);
  // Settles the promise of the state being left and moves the machine to `next`.
  void leaveState(model::ProductState next, StepResult& result);
  std::optional<std::future<MethodResult<void>>> forwardToInstaller(model::ProductState requested);
  void removeStaleGameInstance() const;
  std::function<void()> callback(const std::function<void()>& slot) const;
  void notifyWake();

  const std::string productId_;
  std::atomic<bool> uiUpdatable_;
  const model::ProductType productType_;
  std::atomic<model::ProductState> currentState_{model::ProductState::UpdateProductInfo};
  std::atomic<model::ProductState> requestedState_{model::ProductState::NoAction};
  std::atomic<bool> shutdownRequested_{false};
  std::function<Clock::time_point()> now_;
  std::function<void(Clock::time_point)> sleepUntil_;
  Clock::time_point nextAutomaticCheck_;
  std::mutex promisesMutex_;
  std::map<model::ProductState, std::optional<std::promise<MethodResult<void>>>> statePromises_;
  mutable std::mutex installerMutex_;
  std::shared_ptr<lanyte::Installer> installer_;
  std::optional<MethodError> lastInstallerError_;  // guarded by installerMutex_
  std::atomic<bool> installInProgress_{false};
  mutable std::mutex callbackMutex_;
  std::function<void()> openMainWindowCallback_;
  std::function<void()> canCloseCallback_;
  std::function<void()> launchedCallback_;
  std::function<void()> wakeCallback_;
  TelemetryCallback telemetryCallback_;
};

}  // namespace controller

/*
 * Records the calls made on a product instance and lets a test control how long a step lasts. One
 * mutex guards the records, and one condition variable serves both directions: a step signals that
 * it has begun, which wakes waitForSteps(), and then waits on the same variable until its pause
 * ends or shutdown() wakes it. The product operations themselves do nothing. The state is kept
 * apart from the mutex, as an atomic.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "launcher/core/controller/ProductInstance.h"

namespace controller {

// A product instance that records what the product manager does with it. Its step pauses
// briefly, or, when told to hold its steps, until it is shut down, as a long install would.
// Thread-safe: the product thread steps it while the test thread looks.
class FakeProductInstance : public ProductInstance {
  // Runs the reader under the mutex and returns its result by value, so no reference to guarded
  // data leaves the lock. The reader must not call another member that locks, because the mutex is
  // not recursive.
  template <class F>
  auto locked(F&& read) const {
    std::lock_guard lock(mutex_);
    return read();
  }

 public:
  FakeProductInstance() : ProductInstance("torvanel", true, model::ProductType::Lanyte) {}
  // The override of shutdown() sets a flag and does not call the base version, so the base's own
  // shutdown is run here by its qualified name, while this class's members still exist.
  ~FakeProductInstance() override { ProductInstance::shutdown(); }

  void runStateMachine() override {
    std::unique_lock lock(mutex_);
    ++steps_;
    stepThreads_.insert(std::this_thread::get_id());
    // Sent before the pause, so a test can learn that a step has begun while the step is still
    // being held.
    changed_.notify_all();
    // Chosen once as the step begins: a later holdSteps() does not lengthen a step that is already
    // pausing. The millisecond keeps a loop of steps from spinning.
    const auto pause = holdSteps_ ? std::chrono::milliseconds(20000) : std::chrono::milliseconds(1);
    // Waiting releases the mutex, so the test can read the records and shutdown() can set its flag
    // meanwhile. The condition ignores other wake-ups, and a step begun after shutdown returns
    // without pausing.
    changed_.wait_for(lock, pause, [this] { return shutDown_; });
    // Tells the two endings apart: a held step that shutdown() woke records true, one that used up
    // its 20 seconds records false.
    if (holdSteps_)
      heldStepEndedByShutdown_ = shutDown_;
  }
  // Answers at once with a failure after noting the action. The text "from the instance" lets a
  // test see that the manager passed this answer on and did not make its own.
  std::optional<std::future<MethodResult<void>>> requestStateChange(
      model::ProductState action) override {
    std::lock_guard lock(mutex_);
    requested_.push_back(action);
    return makeReadyMethodResult(MethodResult<void>(
        MethodError(MethodErrorCodes::FAILED_TO_CHANGE_STATE_NOW, "from the instance")));
  }
  void initialize() override {
    std::lock_guard lock(mutex_);
    ++initialized_;
  }
  // The flag is not cleared again, so an instance that has been shut down no longer holds its
  // steps.
  void shutdown() override {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    changed_.notify_all();
  }
  void setOpenMainWindowCallback(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    openMainWindow_ = std::move(callback);
  }
  void setCanCloseCallback(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    canClose_ = std::move(callback);
  }
  // Kept under the name of what it does for the launcher; launched() is what runs it.
  void setLaunchedCallback(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    closeMainWindow_ = std::move(callback);
  }
  void setTelemetryCallback(TelemetryCallback callback) override {
    std::lock_guard lock(mutex_);
    telemetry_ = std::move(callback);
  }

  std::int32_t getInstallStatus() override { return 3; }
  model::ProductState getState() const override { return state_.load(); }
  void setState(model::ProductState state) { state_ = state; }
  void holdSteps() {
    std::lock_guard lock(mutex_);
    holdSteps_ = true;
  }
  // True once `count` steps have begun (within 20 seconds).
  bool waitForSteps(int count) {
    // Counts steps since construction, not since this call, so it returns at once when enough have
    // already begun.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return steps_ >= count; });
  }
  // What the launcher's close-main-window callback does when an instance has launched.
  void launched() {
    // Copied under the lock and called after it is released, so a callback that comes back to this
    // instance does not deadlock. It must have been set before, since calling an empty
    // std::function throws.
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      callback = closeMainWindow_;
    }
    callback();
  }

  int steps() const { return locked([this] { return steps_; }); }
  // The number of different threads that ran steps; 1 means that they all ran on the same one.
  std::size_t stepThreads() const { return locked([this] { return stepThreads_.size(); }); }
  int initialized() const { return locked([this] { return initialized_; }); }
  bool shutDown() const { return locked([this] { return shutDown_; }); }
  bool heldStepEndedByShutdown() const {
    return locked([this] { return heldStepEndedByShutdown_; });
  }
  std::vector<model::ProductState> requested() const {
    return locked([this] { return requested_; });
  }
  bool hasCallbacks() const {
    return locked([this] {
      return openMainWindow_ && canClose_ && closeMainWindow_ && telemetry_;
    });
  }

 protected:
  // The manager reaches the instance only through the operations above.
  StepResult updateProductInfo() override { return std::nullopt; }
  StepResult installProduct() override { return std::nullopt; }
  StepResult repairProduct() override { return std::nullopt; }
  StepResult removeProduct(bool) override { return std::nullopt; }
  MethodResult<void> launchProduct() override { return {}; }
  InstallerResult createInstaller() override { return {}; }

 private:
  std::atomic<model::ProductState> state_{model::ProductState::Idle};
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int steps_ = 0;
  std::set<std::thread::id> stepThreads_;
  int initialized_ = 0;
  bool shutDown_ = false;
  bool holdSteps_ = false;
  bool heldStepEndedByShutdown_ = false;
  std::vector<model::ProductState> requested_;
  std::function<void()> openMainWindow_;
  std::function<void()> canClose_;
  std::function<void()> closeMainWindow_;
  TelemetryCallback telemetry_;
};

}  // namespace controller

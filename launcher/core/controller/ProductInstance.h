#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <optional>

#include "launcher/core/controller/MethodResult.h"
#include "launcher/core/controller/TelemetryCallback.h"
#include "launcher/core/model/ProductInfo.h"

namespace controller {

// One product's state machine (check, install, update, launch, repair, uninstall), stepped by
// the product manager's thread. Owned by the product manager with shared ownership.
class ProductInstance {
 public:
  virtual ~ProductInstance() = default;

  // One step: the requested action, or the idle work; ends with the instance's own pause
  // (100 ms), which paces the product thread. Product thread only.
  virtual void runStateMachine() = 0;
  // Hands the action to the state machine. The future completes once the action was carried
  // out or refused; none when the instance takes no such request. Any thread.
  virtual std::optional<std::future<MethodResult<void>>> requestStateChange(
      model::ProductState action) = 0;
  // Prepares the instance once the product states are loaded.
  virtual void initialize() = 0;
  // Stops the running operation, so that a step in progress returns promptly.
  virtual void shutdown() = 0;
  // Each replaces the instance's callback of that kind, safely against the product thread
  // using it at the same moment. The close-main-window callback runs right after a launch step
  // has started the product.
  virtual void setOpenMainWindowCallback(std::function<void()> callback) = 0;
  virtual void setCanCloseCallback(std::function<void()> callback) = 0;
  virtual void setCloseMainWindowCallback(std::function<void()> callback) = 0;
  virtual void setTelemetryCallback(TelemetryCallback callback) = 0;

  // The action the state machine is in. Any thread.
  [[nodiscard]] model::ProductState getState() const { return state_.load(); }

 protected:
  std::atomic<model::ProductState> state_{model::ProductState::Idle};
};

}  // namespace controller

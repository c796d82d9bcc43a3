/*
 * Drives one product through a state machine of update checks, install, repair, launch and
 * removal. requestStateChange puts a promise into the slot of the requested state and publishes
 * that state; runStateMachine performs the current state's step, picks up the request and has
 * leaveState settle the promise of the state it leaves. While an install or repair is current,
 * requests go to the installer instead. The states are atomics, while promisesMutex_ guards the
 * promises. shutdown belongs before destruction and answers whoever still waits.
 */
#include "launcher/core/controller/ProductInstance.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/EnumTypeInfo.h"
#include "launcher/core/model/GameInstances.h"

namespace controller {
namespace {

using model::ProductState;

MethodResult<void> failure(MethodErrorCodes code, const char* message) {
  return MethodResult<void>(MethodError(code, message));
}

std::future<MethodResult<void>> ready(MethodResult<void> result) {
  return makeReadyMethodResult(std::move(result));
}

}  // namespace

// The first check is due at construction, so the first Idle pass moves straight on to
// UpdateProductInfo. Time and sleep go through functions that setClockForTesting can replace.
ProductInstance::ProductInstance(std::string productId, bool uiUpdatable,
                                 model::ProductType productType)
    : productId_(std::move(productId)),
      uiUpdatable_(uiUpdatable),
      productType_(productType),
      now_([] { return Clock::now(); }),
      sleepUntil_([](Clock::time_point until) { std::this_thread::sleep_until(until); }),
      nextAutomaticCheck_(Clock::now()) {}

ProductInstance::~ProductInstance() {
  // exchange returns the old flag, so the warning is logged only if shutdown was not called
  // before.
  if (!shutdownRequested_.exchange(true))
    QUILL_LOG(Warning) << "Product was not informed of shutdown prior to deconstruction";
  // A request that arrived without a shutdown would otherwise end as a broken promise.
  std::lock_guard lock(promisesMutex_);
  for (auto& [state, promise] : statePromises_) {
    if (promise)
      promise->set_value(MethodError(MethodErrorCodes::SHUTTING_DOWN, "Shuting down"));
  }
}

void ProductInstance::setClockForTesting(std::function<Clock::time_point()> now,
                                         std::function<void(Clock::time_point)> sleepUntil) {
  now_ = std::move(now);
  sleepUntil_ = std::move(sleepUntil);
  // The old due time came from the previous clock; a new one keeps the first check due at once.
  // These writes take no lock, so they belong before the first pass.
  nextAutomaticCheck_ = now_();
}

// Does the work of one state and proposes the next; moving there and settling the promise is left
// to leaveState. No result together with an unchanged state means the operation is still under
// way.
ProductInstance::Step ProductInstance::step(ProductState state) {
  Step outcome;
  switch (state) {
    case ProductState::Idle: {
      const Clock::time_point now = now_();
      if (now >= nextAutomaticCheck_) {
        // Counted from now, not from the missed due time: if a check was due at minute 10 and the
        // pass comes at minute 25, the next is one interval after minute 25, so missed checks do
        // not pile up.
        nextAutomaticCheck_ = now + kAutomaticCheckInterval;
        outcome.next = ProductState::UpdateProductInfo;
      } else {
        outcome.keepGoing = false;
      }
      break;
    }
    case ProductState::UpdateProductInfo:
      outcome.result = updateProductInfo();
      break;
    case ProductState::InstallProduct:
      outcome.result = installProduct();
      if (outcome.result) {
        outcome.next = ProductState::UpdateProductInfo;
      } else {
        // No result yet: as the state stays the same, leaveState is not called and the caller's
        // promise keeps waiting. The run ends here instead of looping until the install is done.
        outcome.next = ProductState::InstallProduct;
        outcome.keepGoing = false;
      }
      break;
    case ProductState::RepairProduct:
      outcome.result = repairProduct();
      if (outcome.result) {
        outcome.next = ProductState::UpdateProductInfo;
      } else if (const auto installer = getInstaller(); installer && installer->getState() == 1) {
        outcome.next = ProductState::RepairProduct;
        outcome.keepGoing = false;
      } else {
        // Without a result, an installer that is absent or in another state cannot continue the
        // repair; the failure made here gives leaveState something to settle the promise with.
        outcome.result =
            failure(MethodErrorCodes::FAILED_TO_CHANGE_STATE_NOW, "Illegal state change during repair.");
      }
      break;
    case ProductState::LaunchProduct:
      outcome.result = launchProduct();
      break;
    case ProductState::RemoveProduct:
    case ProductState::RemoveProductAndSave:
      outcome.result = removeProduct(state == ProductState::RemoveProductAndSave);
      outcome.next = ProductState::UpdateProductInfo;
      break;
    case ProductState::ToggleUiUpdate:
      outcome.result = toggleUiUpdate();
      outcome.next = ProductState::UpdateProductInfo;
      // Ends the run after the move, which leaves the update itself to the next run.
      outcome.keepGoing = false;
      break;
    case ProductState::PauseInstall:
    case ProductState::ResumeInstall:
    case ProductState::CancelInstall:
    case ProductState::NoAction:
      QUILL_LOG_BREADCRUMB(Error, product)
          << "State is currently not in use in this particular part of the code";
      break;
  }
  return outcome;
}

void ProductInstance::runStateMachine() {
  bool keepGoing = true;
  while (true) {
    const ProductState current = currentState_.load();
    Step outcome = step(current);
    keepGoing = keepGoing && outcome.keepGoing;
    // Checked after the step, since shutdown may have come while it ran. The state stays as it is
    // and its promise is left to shutdown.
    if (shutdownRequested_) {
      QUILL_LOG(Debug) << "Breaking out of state machine due to shutdown of product instance : "
                       << productId_;
      return;
    }
    ProductState next = outcome.next;
    ProductState requested = requestedState_.load();
    // The exchange clears the request only if it is still the one just loaded; a newer one stays
    // for the next pass. A request equal to the current state is consumed without a move: after a
    // resume during InstallProduct, requestedState_ is InstallProduct and next remains what the
    // step proposed.
    if (requested != ProductState::NoAction &&
        requestedState_.compare_exchange_strong(requested, ProductState::NoAction) &&
        requested != current) {
      next = requested;
    }
    if (next != current)
      leaveState(next, outcome.result);
    sleepUntil_(now_() + kPassPause);
    if (!keepGoing)
      return;
  }
}

// Settles the promise of the state being left, then makes `next` current. For example, an install
// cancelled before it gave a result moves to UpdateProductInfo, and its caller receives
// FAILED_TO_RESOLVE_PROMISE.
void ProductInstance::leaveState(ProductState next, StepResult& result) {
  std::lock_guard lock(promisesMutex_);
  std::optional<std::promise<MethodResult<void>>> promise;
  // Emptying the slot under the lock keeps shutdown from settling the same promise again, which
  // std::promise answers with an exception.
  promise.swap(statePromises_[currentState_.load()]);
  if (promise) {
    if (result) {
      promise->set_value(std::move(*result));
    } else {
      QUILL_LOG_BREADCRUMB(Error, product) << "Failed to resolve the promise with a result";
      promise->set_value(failure(
          MethodErrorCodes::FAILED_TO_RESOLVE_PROMISE,
          "Failed to provide a result because the operation was interrupted or never completed"));
    }
    result.reset();
  }
  if (next == ProductState::Idle && !installInProgress_ && uiUpdatable_)
    removeStaleGameInstance();
  currentState_.exchange(next);
}

void ProductInstance::removeStaleGameInstance() const {
  model::GameInstances::WriteAccess games;
  const model::GameInstance* game = games.peek().findByProductId(productId_);
  if (!game)
    return;
  // Only the progress of an install that no longer runs is stale: a failed install stays shown,
  // with its error, until the user installs again or removes it.
  if (game->state == model::GameInstanceState::Downloading)
    games.get().removeByProductId(productId_);
}

// The future becomes ready when the requested state is left, or is ready at once for a refusal.
// Pause, resume and cancel need a current install or repair, so past the first check they fail.
std::optional<std::future<MethodResult<void>>> ProductInstance::requestStateChange(
    ProductState requested) {
  const ProductState current = currentState_.load();
  if (current == ProductState::InstallProduct || current == ProductState::RepairProduct)
    return forwardToInstaller(requested);
  switch (requested) {
    case ProductState::PauseInstall:
      return ready(failure(MethodErrorCodes::FAILED_TO_CHANGE_STATE_NOW, "Failed to pause at this time"));
    case ProductState::ResumeInstall:
      return ready(failure(MethodErrorCodes::FAILED_TO_CHANGE_STATE_NOW, "Failed to resume at this time"));
    case ProductState::CancelInstall:
      return ready(failure(MethodErrorCodes::FAILED_TO_CHANGE_STATE_NOW, "Failed to cancel at this time"));
    default:
      break;
  }
  std::future<MethodResult<void>> future;
  {
    // shutdown raises its flag before taking this lock: either the flag is seen here, or shutdown
    // finds the new promise in its slot. No request can fall between the two.
    std::lock_guard lock(promisesMutex_);
    // After shutdown no pass will ever settle a new promise.
    if (shutdownRequested_)
      return ready(failure(MethodErrorCodes::SHUTTING_DOWN, "Shuting down"));
    auto& slot = statePromises_[requested];
    // There is one slot per state, so a repeated request displaces the earlier one, whose caller
    // gets an error rather than a broken promise.
    if (slot)
      slot->set_value(failure(MethodErrorCodes::UNDEFINED, "Undefined error"));
    slot.emplace();
    future = slot->get_future();
    // Published after the slot is filled, so the pass that picks up the request has a promise to
    // settle.
    requestedState_.exchange(requested);
  }
  // Called after the lock is released, so the callback may request another change without blocking
  // on it.
  notifyWake();
  return future;
}

// Acts on the installer directly, on the caller's thread. The ready success says that the command
// was handed over, not that the install has reacted; nullopt means there was no installer or the
// request does not fit.
std::optional<std::future<MethodResult<void>>> ProductInstance::forwardToInstaller(
    ProductState requested) {
  const std::shared_ptr<lanyte::Installer> installer = getInstaller();
  if (!installer) {
    QUILL_LOG_BREADCRUMB(Warning, product)
        << "There is no product installer and therefore none of the valid state changes can be "
           "made. This call should not be made now.";
    return std::nullopt;
  }
  const ProductState current = currentState_.load();
  switch (requested) {
    case ProductState::PauseInstall:
      installer->pause();
      // Requesting the current state moves nothing, but it makes nextPassIn return zero, so
      // another pass is due at once.
      requestedState_.exchange(current);
      notifyWake();
      return ready({});
    case ProductState::ResumeInstall:
      installer->resume();
      requestedState_.exchange(current);
      notifyWake();
      return ready({});
    case ProductState::CancelInstall:
      installer->cancel();
      // This takes the machine out of the install or repair; leaveState then settles the promise
      // of the original request.
      requestedState_.exchange(ProductState::UpdateProductInfo);
      notifyWake();
      return ready({});
    default:
      QUILL_LOG_BREADCRUMB(Warning, product)
          << "Illegal state change. Trying to interrupt InstallProduct state with something else "
             "than pause, resume or cancel.";
      return std::nullopt;
  }
}

// Answers the waiting callers without waiting for a step that is still running. A second call
// finds empty slots and settles nothing.
void ProductInstance::shutdown() {
  shutdownRequested_ = true;
  std::lock_guard lock(promisesMutex_);
  QUILL_LOG(Debug) << "Shutting Product down : " << productId_;
  for (auto& [state, promise] : statePromises_) {
    if (!promise)
      continue;
    QUILL_LOG_BREADCRUMB(Warning, product)
        << "Shuting down and cancelling operation : " << reflection::enumName(state);
    promise->set_value(failure(MethodErrorCodes::SHUTTING_DOWN, "Shuting down"));
    // Taken out, so that no later pass or second shutdown settles it again.
    promise.reset();
  }
  QUILL_LOG(Debug) << "Finsihed shutting Product down : " << productId_;
}

ProductInstance::StepResult ProductInstance::toggleUiUpdate() {
  const bool nowOn = !uiUpdatable_.load();
  uiUpdatable_ = nowOn;
  if (const auto installer = getInstaller())
    installer->uiUpdate = nowOn;
  model::ProductInfo::WriteAccess products;
  auto& entries = products.get().products;
  const auto entry = entries.find(productId_);
  if (nowOn) {
    if (entry != entries.end())
      entry->second.productType = productType_;
  } else {
    if (entry != entries.end() && entry->second.pendingUpdate)
      entry->second.pendingUpdate.reset();
    // Taken while the products store is still held; code that takes the two in the opposite order
    // could deadlock with this.
    model::GameInstances::WriteAccess games;
    games.get().removeByProductId(productId_);
  }
  return MethodResult<void>();
}

// createInstaller runs under installerMutex_, the lock getInstaller and lastInstallerError take
// too. On failure the error is stored, null is returned and an earlier installer_ stays in place.
std::shared_ptr<lanyte::Installer> ProductInstance::makeInstaller() {
  std::lock_guard lock(installerMutex_);
  InstallerResult made = createInstaller();
  if (made.error) {
    lastInstallerError_ = std::move(made.error);
    return nullptr;
  }
  installer_ = std::move(made.installer);
  return installer_;
}

std::shared_ptr<lanyte::Installer> ProductInstance::getInstaller() const {
  std::lock_guard lock(installerMutex_);
  return installer_;
}

std::optional<MethodError> ProductInstance::lastInstallerError() const {
  std::lock_guard lock(installerMutex_);
  return lastInstallerError_;
}

void ProductInstance::setOpenMainWindowCallback(std::function<void()> callback) {
  std::lock_guard lock(callbackMutex_);
  openMainWindowCallback_ = std::move(callback);
}

void ProductInstance::setCanCloseCallback(std::function<void()> callback) {
  std::lock_guard lock(callbackMutex_);
  canCloseCallback_ = std::move(callback);
}

void ProductInstance::setLaunchedCallback(std::function<void()> callback) {
  std::lock_guard lock(callbackMutex_);
  launchedCallback_ = std::move(callback);
}

void ProductInstance::setTelemetryCallback(TelemetryCallback callback) {
  std::lock_guard lock(callbackMutex_);
  telemetryCallback_ = std::move(callback);
}

void ProductInstance::setWakeCallback(std::function<void()> callback) {
  std::lock_guard lock(callbackMutex_);
  wakeCallback_ = std::move(callback);
}

// How long the host may wait before the next pass; nullopt means until a request arrives. A
// pending request comes first, as it must not wait for the automatic check. In Idle, a check due
// in 90 seconds gives 90 seconds, and one overdue by 10 gives zero rather than a negative wait.
std::optional<ProductInstance::Clock::duration> ProductInstance::nextPassIn() const {
  constexpr Clock::duration now = Clock::duration::zero();
  if (requestedState_.load() != ProductState::NoAction)
    return now;
  if (currentState_.load() == ProductState::Idle)
    return std::max(now, nextAutomaticCheck_ - now_());
  if (waitsForRequest())
    return std::nullopt;
  return now;
}

// The slot comes in by reference and is copied only under the lock. The notify methods call the
// copy unlocked, so a callback can replace itself without deadlock.
std::function<void()> ProductInstance::callback(const std::function<void()>& slot) const {
  std::lock_guard lock(callbackMutex_);
  return slot;
}

void ProductInstance::sendTelemetry(const std::string& eventName,
                                    io::quillmereservices::PrivacyTagEnterprise tag,
                                    const Json::Value& properties) {
  TelemetryCallback send;
  {
    std::lock_guard lock(callbackMutex_);
    send = telemetryCallback_;
  }
  if (send)
    send(eventName, tag, Json::Value(properties));
}

void ProductInstance::notifyOpenMainWindow() {
  if (const auto call = callback(openMainWindowCallback_))
    call();
}

void ProductInstance::notifyCanClose() {
  if (const auto call = callback(canCloseCallback_))
    call();
}

void ProductInstance::notifyLaunched() {
  if (const auto call = callback(launchedCallback_))
    call();
}

void ProductInstance::notifyWake() {
  if (const auto call = callback(wakeCallback_))
    call();
}

}  // namespace controller

/*
 * Runs the library's asynchronous operations and keeps the state they share. Session::start
 * creates a Flow, ties it to the caller's async block and submits its first step; later steps
 * continue from an identity answer or a completed page, and finish ends the flow once. The session
 * holds a flow in running_ until it finishes and in results_ until its results are taken. While an
 * initialisation runs, the first steps of other operations wait in waiting_. Flows are begun and
 * cancelled with the session's mutex released, because ending a flow calls back into forget, which
 * locks it.
 */
#include "launcher/xal/XalSession.h"

#include <algorithm>
#include <utility>

#include "launcher/xal/HCTrace.h"
#include "launcher/xal/XalPlatformStorage.h"
#include "launcher/xal/XalResults.h"

namespace xal::detail {

void Flow::finish(HRESULT result) {
  // A completion, a cancel and a failing step may race to end the flow; the exchange lets one
  // through and the others return without touching the operation.
  if (ended_.exchange(true))
    return;
  stopWaits();
  if (operation)
    completeAsync(operation, result);
  // This may release the session's reference, and onFinish is read afterwards, so whoever calls
  // finish must hold a shared_ptr to the flow.
  Session::instance().forget(this);
  if (onFinish)
    onFinish();
}

void Flow::failOnException() {
  // What the exception says may quote an answer: only that it happened is traced.
  trace(HCTraceLevel::Error, "XAL", "A step of the operation failed with an exception");
  finish(E_FAIL);
}

void Flow::cancel() {
  finish(E_ABORT);
}

void Flow::stopWaits() {
  std::shared_ptr<IdentityExchange> exchange;
  XalPlatformOperation showUrl = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both waits are taken out under the lock and stopped after it, so nothing outside the flow is
    // called with mutex_ held and a second call finds nothing left to stop.
    exchange = std::move(exchange_);
    showUrl = std::exchange(showUrl_, nullptr);
  }
  if (exchange)
    exchange->cancel();
  if (showUrl)
    abandonShowUrl(showUrl);
}

void Flow::waitFor(std::shared_ptr<IdentityExchange> exchange) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exchange_ = exchange;
  }
  // The flow may have ended after the exchange was sent but before it was stored, when stopWaits
  // found nothing. finish sets ended_ before it calls stopWaits, so either that call or this check
  // sees the stored exchange.
  if (ended())
    stopWaits();
}

void Flow::waitFor(XalPlatformOperation showUrl) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    showUrl_ = showUrl;
  }
  if (ended())
    stopWaits();
}

void Flow::send(const IdentityRequest& request, std::function<void(IdentityAnswer)> next) {
  // The continuation holds the flow, which therefore outlives the session's own reference while an
  // answer is due; an answer that comes after the end is dropped.
  auto self = shared_from_this();
  waitFor(IdentityExchange::send(queue, request, guarded(self, [self, next](IdentityAnswer answer) {
                                   if (!self->ended())
                                     next(std::move(answer));
                                 })));
}

HRESULT Flow::showUrl(std::string startUrl,
                      std::string finalUrl,
                      XalShowUrlType type,
                      std::function<void(XalPlatformOperationResult, std::string)> next) {
  auto self = shared_from_this();
  XalPlatformOperation token = nullptr;
  const HRESULT raised = raiseShowUrl(
      std::move(startUrl), std::move(finalUrl), type,
      [self, next](XalPlatformOperationResult result, std::string url) {
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          self->showUrl_ = nullptr;
        }
        // The completion may come on the UI thread: go on on the library's queue.
        struct Pending {
          std::shared_ptr<Flow> flow;
          std::function<void()> step;
        };
        // The queue's callback takes a plain pointer, so the flow and its next step travel in a
        // heap item that the callback owns through its unique_ptr, even when the step fails.
        auto* pending = new Pending{self, guarded(self, [self, next, result, url] {
                                      if (!self->ended())
                                        next(result, url);
                                    })};
        if (FAILED(XTaskQueueSubmitCallback(self->queue, XTaskQueuePort::Work, pending,
                                            [](void* context, bool) {
                                              std::unique_ptr<Pending> item(
                                                  static_cast<Pending*>(context));
                                              item->step();
                                            }))) {
          // After a failed submission the callback does not run: the item is freed here and the
          // flow ended, or the operation would stay pending.
          delete pending;
          self->cancel();
        }
      },
      &token);
  if (SUCCEEDED(raised))
    waitFor(token);
  return raised;
}

Session& Session::instance() {
  static Session session;
  return session;
}

void Session::initialize(std::string clientId, XTaskQueueHandle queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  initialized_ = true;
  initializing_ = false;
  clientId_ = std::move(clientId);
  deviceToken_.clear();
  if (queue_)
    XTaskQueueCloseHandle(queue_);
  queue_ = XTaskQueueDuplicateHandle(queue);
}

bool Session::initialized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialized_;
}

std::string Session::clientId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientId_;
}

std::string Session::deviceToken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceToken_;
}

void Session::setDeviceToken(std::string token) {
  std::lock_guard<std::mutex> lock(mutex_);
  deviceToken_ = std::move(token);
}

XalUserHandle Session::currentUser() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Duplicated under the lock, so that setCurrentUser on another thread cannot close the handle
  // between reading and duplicating it. The caller closes what it gets.
  return XalUserDuplicateHandle(user_);
}

void Session::setCurrentUser(XalUserHandle user) {
  XalUserHandle previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new reference is taken before the old one is closed, so passing the user that is already
    // current is fine.
    previous = std::exchange(user_, XalUserDuplicateHandle(user));
  }
  XalUserCloseHandle(previous);
}

std::uint64_t Session::nextLocalId() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first id is 1. Neither initialize nor cleanup resets the counter, so a user signed in
  // after a restart of the library gets a new id.
  return ++lastLocalId_;
}

HRESULT Session::start(XAsyncBlock* block, std::function<void(std::shared_ptr<Flow>)> first) {
  std::shared_ptr<Flow> flow;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_)
      return E_XAL_NOTINITIALIZED;
    flow = std::make_shared<Flow>(queue_);
  }
  HRESULT result = S_OK;
  // The flow owns the operation, so the operation's cancel callback refers back to it weakly; a
  // strong reference would let the two keep each other alive.
  std::weak_ptr<Flow> weak = flow;
  flow->operation = beginAsync(
      block,
      [weak] {
        if (auto cancelled = weak.lock())
          cancelled->cancel();
      },
      // The session keeps the flow while it runs and until its results are read.
      nullptr, result);
  if (!flow->operation)
    return result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Registered before the first step is submitted, so that a flow ending at once is found by
    // forget and by the result readers. A block used again replaces its earlier entry in results_.
    running_.push_back(flow);
    results_[block] = flow;
  }
  auto begin = [flow, first] {
    submitAsyncWork(flow->operation, guarded(flow, [flow, first] {
                      if (!flow->ended())
                        first(flow);
                    }));
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Test and push share the lock with initializationEnded, so a step either lands in the list
    // swapped out there or sees initializing_ false and begins at once; none is left waiting.
    if (initializing_) {
      waiting_.push_back(std::move(begin));
      return S_OK;
    }
  }
  begin();
  return S_OK;
}

void Session::initializationEnded() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    initializing_ = false;
    waiting.swap(waiting_);
  }
  for (const auto& begin : waiting)
    begin();
}

void Session::startInitialization(std::function<void(std::shared_ptr<Flow>)> first) {
  std::shared_ptr<Flow> flow;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_)
      return;
    flow = std::make_shared<Flow>(queue_);
    // finish calls this whether the initialisation succeeds, fails or is cancelled, so the
    // operations held back are released in each case.
    flow->onFinish = [this] { initializationEnded(); };
    initializing_ = true;
    running_.push_back(flow);
  }
  struct Pending {
    std::shared_ptr<Flow> flow;
    std::function<void(std::shared_ptr<Flow>)> first;
  };
  auto* pending = new Pending{flow, std::move(first)};
  if (FAILED(XTaskQueueSubmitCallback(flow->queue, XTaskQueuePort::Work, pending,
                                      [](void* context, bool) {
                                        std::unique_ptr<Pending> item(
                                            static_cast<Pending*>(context));
                                        guarded(item->flow, [&item] {
                                          if (!item->flow->ended())
                                            item->first(item->flow);
                                        })();
                                      }))) {
    delete pending;
    // Ending the flow here runs onFinish, without which the operations held back would keep
    // waiting.
    flow->finish(E_ABORT);
  }
}

std::shared_ptr<Flow> Session::takeResults(XAsyncBlock* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = results_.find(block);
  if (found == results_.end())
    return nullptr;
  auto flow = std::move(found->second);
  results_.erase(found);
  return flow;
}

std::shared_ptr<Flow> Session::peekResults(XAsyncBlock* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = results_.find(block);
  return found == results_.end() ? nullptr : found->second;
}

void Session::cleanup() {
  std::vector<std::shared_ptr<Flow>> running;
  std::map<XAsyncBlock*, std::shared_ptr<Flow>> results;
  XalUserHandle user = nullptr;
  XTaskQueueHandle queue = nullptr;
  {
    // State is emptied in one locked step, so a start that checks initialized_ from here on is
    // refused. The flows are cancelled from the local copy, as forget would otherwise change
    // running_ during the loop.
    std::lock_guard<std::mutex> lock(mutex_);
    initialized_ = false;
    running = std::move(running_);
    running_.clear();
    results = std::move(results_);
    results_.clear();
    user = std::exchange(user_, nullptr);
    queue = std::exchange(queue_, nullptr);
    deviceToken_.clear();
  }
  for (const auto& flow : running)
    flow->cancel();
  // Results that were not read still own a user reference. Nulling the field keeps another holder
  // of the flow from closing it again.
  for (auto& [block, flow] : results)
    XalUserCloseHandle(std::exchange(flow->results.user, nullptr));
  XalUserCloseHandle(user);
  clearWebHandler();
  clearStorageHandlers();
  if (queue)
    XTaskQueueCloseHandle(queue);
}

void Session::forget(const Flow* flow) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A flow that cleanup has already moved out is not found, and the call then changes nothing.
  running_.erase(std::remove_if(running_.begin(), running_.end(),
                                [flow](const auto& item) { return item.get() == flow; }),
                 running_.end());
}

}  // namespace xal::detail

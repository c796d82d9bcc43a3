/*
 * Keeps two queues of callbacks behind one mutex and runs them only when some thread dispatches
 * them. The public functions turn a handle into its shared state and let that state do the work,
 * so duplicated handles act on the same ports. Termination is a countdown: new work is refused,
 * and once both ports are empty and no item or asynchronous operation is running, the terminated
 * callback is itself queued on the completion port. One condition variable serves dispatchers and
 * work waiters alike, and it is notified after the mutex is released.
 */
#include "launcher/xal/XTaskQueue.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "launcher/xal/HCTrace.h"
#include "launcher/xal/TaskQueueState.h"

namespace xal::detail {

std::shared_ptr<TaskQueueState> TaskQueueState::of(XTaskQueueHandle queue) {
  return queue != nullptr ? queue->state : nullptr;
}

std::deque<TaskQueueState::Item>& TaskQueueState::port(XTaskQueuePort which) {
  return which == XTaskQueuePort::Work ? work_ : completion_;
}

// With `newWork` false the item is accepted even while terminating, for work that belongs to an
// operation started earlier.
bool TaskQueueState::post(XTaskQueuePort which, Item item, bool newWork) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (newWork && terminating_)
      return false;
    port(which).push_back(std::move(item));
  }
  // Waiters watch different ports, so waking just one could pick a thread that this item does not
  // concern.
  wake_.notify_all();
  return true;
}

bool TaskQueueState::dispatch(XTaskQueuePort which, std::uint32_t timeoutMs) {
  Item item;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto& items = port(which);
    if (items.empty() && timeoutMs > 0) {
      // The predicate looks at this port only, so an item for the other port wakes the thread but
      // does not end its wait.
      wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !items.empty(); });
    }
    if (items.empty())
      return false;
    item = std::move(items.front());
    items.pop_front();
    // Raised under the same lock as the pop; otherwise the port could look empty and the queue
    // idle while the item has yet to run.
    ++runningItems_;
  }
  // The last guard of the thread that dispatches: nothing a callback throws leaves it.
  try {
    item();
  } catch (...) {
    trace(HCTraceLevel::Error, "XTaskQueue", "A queued callback failed with an exception");
  }
  item = nullptr;  // what the item captured goes before the queue may count as idle
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --runningItems_;
    postTerminatedIfIdleLocked();
  }
  wake_.notify_all();
  return true;
}

bool TaskQueueState::waitForWork() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Work wins over a release: a released queue that still holds items answers true, so a pumping
  // loop empties it before it stops.
  wake_.wait(lock, [&] { return waitersReleased_ || !work_.empty() || !completion_.empty(); });
  return !work_.empty() || !completion_.empty();
}

void TaskQueueState::releaseWaiters() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waitersReleased_ = true;
  }
  wake_.notify_all();
}

HRESULT TaskQueueState::terminate(void* context, XTaskQueueTerminatedCallback* callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminating_)
      return E_UNEXPECTED;
    terminating_ = true;
    onTerminated_ = [context, callback] {
      if (callback != nullptr)
        callback(context);
    };
    // An idle queue gets its terminated callback here; otherwise the last item or operation to end
    // posts it.
    postTerminatedIfIdleLocked();
  }
  wake_.notify_all();
  return S_OK;
}

// Call with mutex_ held, after each change that may leave the queue idle. With one item and one
// operation left, the end of the item still finds runningOperations_ at 1 and posts nothing;
// operationEnded then brings it to 0 and posts. terminatedPosted_ keeps the callback single, since
// its own dispatch comes through here again.
void TaskQueueState::postTerminatedIfIdleLocked() {
  if (!terminating_ || terminatedPosted_ || runningOperations_ != 0 || runningItems_ != 0 ||
      !work_.empty() || !completion_.empty()) {
    return;
  }
  terminatedPosted_ = true;
  completion_.push_back(std::move(onTerminated_));
}

// The check and the count share one lock, so an operation is either refused or seen by the
// termination.
bool TaskQueueState::operationStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (terminating_)
    return false;
  ++runningOperations_;
  return true;
}

void TaskQueueState::operationEnded() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --runningOperations_;
    postTerminatedIfIdleLocked();
  }
  wake_.notify_all();
}

}  // namespace xal::detail

using xal::detail::TaskQueueState;

namespace {
std::atomic<int> openHandles{0};
}  // namespace

int xal::openQueueHandlesForTesting() {
  return openHandles.load();
}

bool xal::waitForQueueWork(XTaskQueueHandle queue) {
  const auto state = TaskQueueState::of(queue);
  return state && state->waitForWork();
}

void xal::releaseQueueWaiters(XTaskQueueHandle queue) {
  if (const auto state = TaskQueueState::of(queue))
    state->releaseWaiters();
}

HRESULT XTaskQueueCreate(XTaskQueueDispatchMode workMode,
                         XTaskQueueDispatchMode completionMode,
                         XTaskQueueHandle* queue) {
  if (queue == nullptr)
    return E_INVALIDARG;
  *queue = nullptr;
  if (workMode != XTaskQueueDispatchMode::Manual ||
      completionMode != XTaskQueueDispatchMode::Manual) {
    return E_NOT_SUPPORTED;
  }
  *queue = new XTaskQueueObject{std::make_shared<TaskQueueState>()};
  ++openHandles;
  return S_OK;
}

bool XTaskQueueDispatch(XTaskQueueHandle queue, XTaskQueuePort port, std::uint32_t timeoutMs) {
  const auto state = TaskQueueState::of(queue);
  return state && state->dispatch(port, timeoutMs);
}

HRESULT XTaskQueueSubmitCallback(XTaskQueueHandle queue,
                                 XTaskQueuePort port,
                                 void* context,
                                 XTaskQueueCallback* callback) {
  const auto state = TaskQueueState::of(queue);
  if (!state || callback == nullptr)
    return E_INVALIDARG;
  return state->post(port, [context, callback] { callback(context, false); }, true) ? S_OK
                                                                                     : E_ABORT;
}

HRESULT XTaskQueueTerminate(XTaskQueueHandle queue,
                            bool wait,
                            void* context,
                            XTaskQueueTerminatedCallback* callback) {
  const auto state = TaskQueueState::of(queue);
  if (!state)
    return E_INVALIDARG;
  if (wait)
    return E_NOT_SUPPORTED;
  return state->terminate(context, callback);
}

// Makes a separate object that shares the state, so each handle is closed on its own and the state
// lives until its last owner lets go.
XTaskQueueHandle XTaskQueueDuplicateHandle(XTaskQueueHandle queue) {
  if (queue == nullptr)
    return nullptr;
  ++openHandles;
  return new XTaskQueueObject{queue->state};
}

void XTaskQueueCloseHandle(XTaskQueueHandle queue) {
  if (queue == nullptr)
    return;
  --openHandles;
  delete queue;
}

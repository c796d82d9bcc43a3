#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "launcher/xal/XTaskQueue.h"

namespace xal::detail {

// The shared part of a task queue: the two ports, the termination state and the number of
// asynchronous operations started on it that have not run their completion yet. Handles and
// running operations each hold a reference. Internal to launcher/xal.
class TaskQueueState {
 public:
  using Item = std::function<void()>;

  // Queues an item; `newWork` items are refused (false) once terminating.
  bool post(XTaskQueuePort port, Item item, bool newWork);
  // Runs one item of the port, waiting up to timeoutMs for one; false when none came.
  bool dispatch(XTaskQueuePort port, std::uint32_t timeoutMs);
  // Waits until a port holds an item or the waiters were released; true when there is work.
  bool waitForWork();
  // Ends every wait for work, now and from now on.
  void releaseWaiters();
  HRESULT terminate(void* context, XTaskQueueTerminatedCallback* callback);

  // An operation began on the queue: false (refused) once terminating.
  bool operationStarted();
  // An operation's completion has run.
  void operationEnded();

  static std::shared_ptr<TaskQueueState> of(XTaskQueueHandle queue);

 private:
  std::deque<Item>& port(XTaskQueuePort which);
  // Queues the terminated callback once nothing is left; caller holds mutex_.
  void postTerminatedIfIdleLocked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> work_;
  std::deque<Item> completion_;
  std::size_t runningOperations_ = 0;
  std::size_t runningItems_ = 0;
  bool terminating_ = false;
  bool terminatedPosted_ = false;
  bool waitersReleased_ = false;
  Item onTerminated_;
};

}  // namespace xal::detail

struct XTaskQueueObject {
  std::shared_ptr<xal::detail::TaskQueueState> state;
};

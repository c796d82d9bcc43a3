#include "launcher/core/io/xasync/TaskQueueWorker.h"

#include <algorithm>
#include <chrono>

#include "launcher/xal/XTaskQueue.h"

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/ThreadName.h"
#include "launcher/xal/XalCleanup.h"

namespace io::xasync {

std::recursive_mutex TaskQueueWorker::taskListMutex;

TaskQueueWorker::TaskQueueWorker() {
  // A failed creation leaves the queue null; every later call then does nothing.
  XTaskQueueCreate(XTaskQueueDispatchMode::Manual, XTaskQueueDispatchMode::Manual, &queue_);
}

TaskQueueWorker::~TaskQueueWorker() {
  if (thread_.joinable()) {
    QUILL_LOG(Warning) << "TaskQueueWorker destroyed without shutdown; stopping its thread";
    setExitSignal();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (queue_ != nullptr)
    XTaskQueueCloseHandle(queue_);
  std::lock_guard<std::recursive_mutex> lock(taskListMutex);
  while (!inFlightTasks_.empty())
    removeTask(inFlightTasks_.front().get());
}

void TaskQueueWorker::start() {
  auto self = shared_from_this();
  std::future<int> exit = exitSignal_.get_future();
  threadQueue_ = XTaskQueueDuplicateHandle(queue_);
  try {
    thread_ = std::thread(&TaskQueueWorker::run, std::move(exit), weak_from_this(), threadQueue_);
  } catch (...) {
    XTaskQueueCloseHandle(threadQueue_);
    threadQueue_ = nullptr;
    throw;
  }
}

XTaskQueueHandle TaskQueueWorker::getQueue() const {
  return queue_;
}

std::shared_ptr<XAsyncBlock> TaskQueueWorker::newAsyncBlock() {
  auto block = std::make_shared<XAsyncBlock>();
  block->queue = queue_;
  return block;
}

void TaskQueueWorker::addTask(std::shared_ptr<XAsyncBlock> block) {
  std::lock_guard<std::recursive_mutex> lock(taskListMutex);
  inFlightTasks_.push_back(std::move(block));
}

void TaskQueueWorker::removeTask(const std::shared_ptr<XAsyncBlock>& block) {
  removeTask(block.get());
}

void TaskQueueWorker::removeTask(XAsyncBlock* block) {
  std::lock_guard<std::recursive_mutex> lock(taskListMutex);
  takeTask(block).reset();  // still under the lock, as the identity code expects
}

std::unique_ptr<TaskQueueWorker::TaskQueueWorkerTask> TaskQueueWorker::takeTask(
    XAsyncBlock* block) {
  std::lock_guard<std::recursive_mutex> lock(taskListMutex);
  const auto found = std::find_if(inFlightTasks_.begin(), inFlightTasks_.end(),
                                  [block](const auto& entry) { return entry.get() == block; });
  if (found == inFlightTasks_.end())
    return nullptr;
  std::unique_ptr<TaskQueueWorkerTask> task(static_cast<TaskQueueWorkerTask*>(block->context));
  block->context = nullptr;
  inFlightTasks_.erase(found);  // the task still holds the block
  return task;
}

void TaskQueueWorker::onTaskComplete(XAsyncBlock* block) {
  auto* context = static_cast<TaskQueueWorkerTask*>(block->context);
  if (context == nullptr)
    return;
  // The task leaves the list before its completion runs, so that a completion which shuts the
  // worker down cannot delete the task that is running it. Its block lives with it until the
  // completion has returned; a task whose worker is gone is deleted all the same.
  const auto worker = context->worker.lock();
  std::unique_ptr<TaskQueueWorkerTask> task =
      worker ? worker->takeTask(block) : std::unique_ptr<TaskQueueWorkerTask>(context);
  if (!task)
    return;
  // Nothing a completion throws may end the worker thread.
  try {
    task->complete(block);
  } catch (...) {
    QUILL_LOG(Error) << "A task completion failed with an exception";
  }
}

void TaskQueueWorker::shutdown() {
  // A second shutdown would hand the library a queue the first one has closed.
  if (shutDown_.exchange(true))
    return;
  QUILL_LOG(Debug) << "Shutdown start";
  {
    std::lock_guard<std::recursive_mutex> lock(taskListMutex);
    for (const auto& block : inFlightTasks_)
      XAsyncCancel(block.get());
  }
  QUILL_LOG(Debug) << "Finished Cancelling all work";

  cleanupBlock_ = XAsyncBlock{};
  // The thread's own handle: it stays open until the thread has run the termination.
  cleanupBlock_.queue = threadQueue_;
  cleanupBlock_.context = this;
  cleanupBlock_.callback = &TaskQueueWorker::onCleanupComplete;
  if (FAILED(XalCleanupAsync(&cleanupBlock_))) {
    // Nothing will complete: the thread must not wait for it.
    setExitSignal();
  }

  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the thread ends after this round and closes its own handle
    } else {
      thread_.join();
    }
  }
  thread_ = std::thread();
  if (queue_ != nullptr) {
    XTaskQueueCloseHandle(queue_);
    queue_ = nullptr;
  }

  std::lock_guard<std::recursive_mutex> lock(taskListMutex);
  while (!inFlightTasks_.empty())
    removeTask(inFlightTasks_.front().get());
}

void TaskQueueWorker::onCleanupComplete(XAsyncBlock* block) {
  auto* worker = static_cast<TaskQueueWorker*>(block->context);
  const HRESULT status = XalCleanupResult(block);
  if (FAILED(status) ||
      FAILED(XTaskQueueTerminate(block->queue, false, worker, &TaskQueueWorker::onQueueTerminated))) {
    worker->setExitSignal();
  }
  QUILL_LOG(Debug) << "Shutdown: exit signal set.";
}

void TaskQueueWorker::onQueueTerminated(void* context) {
  static_cast<TaskQueueWorker*>(context)->setExitSignal();
}

void TaskQueueWorker::setExitSignal() {
  std::call_once(exitSignalled_, [this] {
    exitSignal_.set_value(0);
    // The thread sleeps until work comes: wake it to stop. (On the thread itself, after a
    // shutdown from a completion closed queue_, the thread sees the signal before it sleeps.)
    xal::releaseQueueWaiters(queue_);
  });
}

std::uint64_t TaskQueueWorker::roundsForTesting() const {
  return rounds_.load();
}

void TaskQueueWorker::run(std::future<int> exit,
                          std::weak_ptr<TaskQueueWorker> weakWorker,
                          XTaskQueueHandle queue) {
  threading::setCurrentThreadName("XAsync-task-queue-worker");
  const auto exiting = [&exit] {
    return exit.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  while (!exiting()) {
    {
      const auto worker = weakWorker.lock();
      if (!worker)
        break;
      ++worker->rounds_;
      while (XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0)) {
      }
      while (XTaskQueueDispatch(queue, XTaskQueuePort::Completion, 0)) {
      }
    }
    // A stop that one of those callbacks asked for (the termination) is not waited for.
    if (exiting())
      break;
    // Asleep while there is nothing to do: wakes for work, and for a stop asked on another
    // thread (setExitSignal releases the wait).
    xal::waitForQueueWork(queue);
  }
  XTaskQueueCloseHandle(queue);
}

}  // namespace io::xasync

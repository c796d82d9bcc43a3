#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "launcher/xal/XAsync.h"

namespace io::xasync {

// Owns the authentication library's task queue and pumps both of its ports on the thread
// "XAsync-task-queue-worker", work items before completions, as soon as work comes; with
// nothing queued the thread sleeps until woken (no polling while idle). Every
// completion of a library call made through createTask, and every event the library puts on the
// queue, runs on that thread. Keeps the blocks of the calls in flight and ends everything in
// order at shutdown: cancel them, clean the library up, terminate the queue, stop the thread.
//
// Always owned by a shared pointer (start and createTask need it). Start-up makes one, starts it
// and hands it on; the library's context calls shutdown. createTask and removeTask are callable
// from any thread; shutdown from any thread, the worker's own included (it then detaches).
class TaskQueueWorker : public std::enable_shared_from_this<TaskQueueWorker> {
 public:
  // One library call in flight; the block's context while it runs.
  struct TaskQueueWorkerTask {
    virtual ~TaskQueueWorkerTask() = default;
    // Calls the completion function with the call's data.
    virtual void complete(XAsyncBlock* block) = 0;

    std::shared_ptr<XAsyncBlock> block;  // keeps the block alive while the call runs
    std::weak_ptr<TaskQueueWorker> worker;
  };

  template <class T>
  struct TaskQueueWorkerContext : TaskQueueWorkerTask {
    using Completion = std::function<void(XAsyncBlock* block, T& data)>;
    void complete(XAsyncBlock* block) override {
      if (completion)
        completion(block, *data);
    }
    std::unique_ptr<T> data;
    Completion completion;
  };

  // Creates the queue (both ports dispatched by hand); a failed creation leaves it null.
  TaskQueueWorker();
  TaskQueueWorker(const TaskQueueWorker&) = delete;
  TaskQueueWorker& operator=(const TaskQueueWorker&) = delete;
  // Closes the queue. A worker whose thread still runs (shutdown was never called) stops the
  // thread first and logs a Warning.
  ~TaskQueueWorker();

  // Starts the thread. std::bad_weak_ptr when not owned by a shared pointer, std::future_error
  // when called a second time, std::system_error when no thread can be made.
  void start();
  // The queue; null after shutdown.
  XTaskQueueHandle getQueue() const;

  // A zero-filled block on the worker's queue.
  std::shared_ptr<XAsyncBlock> newAsyncBlock();

  // A block for one library call: its callback runs `completion` with `data` on the worker
  // thread, then forgets the call. The caller starts the call with the block; when the call
  // fails to start, the caller hands the block back with removeTask.
  template <class T>
  std::shared_ptr<XAsyncBlock> createTask(std::unique_ptr<T> data,
                                          typename TaskQueueWorkerContext<T>::Completion completion) {
    auto block = newAsyncBlock();
    auto task = std::make_unique<TaskQueueWorkerContext<T>>();
    task->block = block;
    task->worker = weak_from_this();
    if (task->worker.expired())
      throw std::bad_weak_ptr();
    task->data = std::move(data);
    task->completion = std::move(completion);
    block->context = task.release();
    block->callback = &TaskQueueWorker::onTaskComplete;
    addTask(block);
    return block;
  }

  // Forgets a call in flight and deletes its task; an unknown block changes nothing.
  void removeTask(const std::shared_ptr<XAsyncBlock>& block);
  void removeTask(XAsyncBlock* block);

  // Cancels the calls in flight, cleans the library up, terminates the queue and stops the
  // thread; afterwards no call is in flight and getQueue is null. Its owners may each ask for
  // it (the sign-in context and the process at its end): only the first call acts.
  void shutdown();

  // How often the thread has woken to pump the queue.
  std::uint64_t roundsForTesting() const;

 private:
  static void onTaskComplete(XAsyncBlock* block);
  static void onCleanupComplete(XAsyncBlock* block);
  static void onQueueTerminated(void* context);
  static void run(std::future<int> exit, std::weak_ptr<TaskQueueWorker> worker,
                  XTaskQueueHandle queue);

  void addTask(std::shared_ptr<XAsyncBlock> block);
  std::unique_ptr<TaskQueueWorkerTask> takeTask(XAsyncBlock* block);
  void setExitSignal();

  XTaskQueueHandle queue_ = nullptr;
  // The thread's own handle to the queue, which the thread closes when it ends.
  XTaskQueueHandle threadQueue_ = nullptr;
  std::promise<int> exitSignal_;
  std::once_flag exitSignalled_;
  std::atomic<bool> shutDown_{false};
  std::atomic<std::uint64_t> rounds_{0};
  std::thread thread_;
  std::list<std::shared_ptr<XAsyncBlock>> inFlightTasks_;
  // The clean-up's block; lives with the worker, so past its callback.
  XAsyncBlock cleanupBlock_{};

  // Guards every worker's inFlightTasks_; process-wide and recursive, as the identity code's
  // lock order expects.
  static std::recursive_mutex taskListMutex;
};

}  // namespace io::xasync

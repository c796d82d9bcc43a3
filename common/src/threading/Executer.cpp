/*
 * Runs queued tasks on a fixed set of workers, taking them from a heap guarded by one mutex.
 * push() adds a task and wakes one worker, which pops the top task and runs it with the mutex
 * released. Workers share the state object, not the pool, so one of them can outlive it.
 */
#include "common/src/threading/Executer.h"

#include <algorithm>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/ThreadName.h"

namespace threadpool {

namespace {

// Heap order: the task that must run next compares greatest.
bool runsLater(const Executer::Task& a, const Executer::Task& b) {
  // The standard heap keeps the greatest element on top: of priorities 1 and 5, the 5 runs later
  // and so compares less.
  if (a.priority != b.priority)
    return a.priority > b.priority;
  return a.sequence > b.sequence;
}

}  // namespace

Executer::Executer(std::string name, int threadCount) : name_(std::move(name)) {
  startThreads(threadCount);
}

Executer::~Executer() {
  stopWorkers();
  // Destroying the queued tasks leaves their promises unsatisfied: broken promise.
  std::lock_guard lock(state_->mutex);
  state_->tasks.clear();
}

void Executer::startThreads(int threadCount) {
  try {
    for (int i = 0; i < threadCount; ++i) {
      std::string workerName = "threadpool_" + name_ + "_" + std::to_string(i);
      workers_.emplace_back(
          [state = state_, workerName = std::move(workerName)] { workerLoop(state, workerName); });
    }
  } catch (...) {
    // The destructor does not run for a pool whose constructor throws, and destroying joinable
    // threads would terminate the process.
    stopWorkers();
    throw;
  }
}

void Executer::stopWorkers() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex, so a worker cannot miss the wake-up between checking its condition and
    // going to sleep.
    state_->stop = 1;
  }
  state_->wakeup.notify_all();
  for (auto& worker : workers_) {
    if (worker.get_id() == std::this_thread::get_id()) {
      QUILL_LOG(Warning) << "Executer " << name_
                         << " destroyed on its own worker thread; the worker ends by itself";
      worker.detach();
      continue;
    }
    worker.join();
  }
  workers_.clear();
}

void Executer::push(std::unique_ptr<Task::IPromise> promise, std::int64_t priority) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(Task{std::move(promise), priority, state_->nextSequence++});
    std::push_heap(state_->tasks.begin(), state_->tasks.end(), runsLater);
  }
  state_->wakeup.notify_one();
}

void Executer::workerLoop(const std::shared_ptr<State>& state, const std::string& workerName) {
  threading::setCurrentThreadName(workerName);
  std::unique_lock lock(state->mutex);
  for (;;) {
    // push() and the stop both notify: an idle worker sleeps until then, with no wake-ups.
    state->wakeup.wait(lock, [&] { return !state->tasks.empty() || state->stop != 0; });
    // Checked before the queue, so tasks still waiting at a stop are not run; past this point the
    // heap has at least one task.
    if (state->stop == 1)
      return;
    std::pop_heap(state->tasks.begin(), state->tasks.end(), runsLater);
    Task task = std::move(state->tasks.back());
    state->tasks.pop_back();
    lock.unlock();
    task.promise->run();
    // Destroyed while unlocked: the function may hold the last owner of the pool, whose destructor
    // locks this same mutex.
    task.promise.reset();
    lock.lock();
  }
}

}  // namespace threadpool

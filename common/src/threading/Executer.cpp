#include "common/src/threading/Executer.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "common/src/threading/ThreadName.h"

namespace threadpool {

namespace {

// Heap order: the task that must run next compares greatest.
bool runsLater(const Executer::Task& a, const Executer::Task& b) {
  if (a.priority != b.priority)
    return a.priority > b.priority;
  return a.sequence > b.sequence;
}

// An idle worker re-checks its condition at least this often.
constexpr std::chrono::seconds kIdleWait{30};

}  // namespace

Executer::Executer(std::string name, int threadCount) : name_(std::move(name)) {
  startThreads(threadCount);
}

Executer::~Executer() {
  stopWorkers();
  // Destroying the queued tasks leaves their promises unsatisfied: broken promise.
  tasks_.clear();
}

void Executer::startThreads(int threadCount) {
  try {
    for (int i = 0; i < threadCount; ++i) {
      std::string workerName = "threadpool_" + name_ + "_" + std::to_string(i);
      workers_.emplace_back([this, workerName = std::move(workerName)] { workerLoop(workerName); });
    }
  } catch (...) {
    stopWorkers();
    throw;
  }
}

void Executer::stopWorkers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = 1;
  }
  wakeup_.notify_all();
  for (auto& worker : workers_) {
    assert(worker.get_id() != std::this_thread::get_id());
    worker.join();
  }
  workers_.clear();
}

void Executer::push(std::unique_ptr<Task::IPromise> promise, std::int64_t priority) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(Task{std::move(promise), priority, nextSequence_++});
    std::push_heap(tasks_.begin(), tasks_.end(), runsLater);
  }
  wakeup_.notify_one();
}

void Executer::workerLoop(const std::string& workerName) {
  threading::setCurrentThreadName(workerName);
  std::unique_lock lock(mutex_);
  for (;;) {
    while (tasks_.empty() && stop_ == 0)
      wakeup_.wait_for(lock, kIdleWait);
    if (stop_ == 1)
      return;
    std::pop_heap(tasks_.begin(), tasks_.end(), runsLater);
    Task task = std::move(tasks_.back());
    tasks_.pop_back();
    lock.unlock();
    task.promise->run();
    task.promise.reset();
    lock.lock();
  }
}

}  // namespace threadpool

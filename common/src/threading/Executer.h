#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace threadpool {

// A named pool of worker threads that runs submitted functions by priority and hands each
// result back through a future. Made with shared ownership by the feature that uses it.
// Workers are named "threadpool_" + name + "_" + index (cut to the system's 15 bytes).
// submit() is callable from any thread. The destructor lets running tasks finish and drops the
// queued ones (their futures report a broken promise). Run on one of the pool's own workers (a
// task dropped the last owner), it cannot wait for that worker: it logs a Warning and leaves the
// worker to end by itself once its task returns.
class Executer {
 public:
  // One queued function.
  struct Task {
    class IPromise {
     public:
      virtual ~IPromise() = default;
      // Runs the function and fulfils the future with its result or its exception.
      virtual void run() = 0;
    };
    std::unique_ptr<IPromise> promise;
    std::int64_t priority = 0;   // lower runs first
    std::uint64_t sequence = 0;  // submission order: equal priorities run first come, first served
  };

  // Starts `threadCount` workers; throws the thread library's error when one cannot start.
  Executer(std::string name, int threadCount);
  ~Executer();
  Executer(const Executer&) = delete;
  Executer& operator=(const Executer&) = delete;

  // Queues `function` (callable with no arguments) at `priority`. Lower priorities run first;
  // equal priorities in the order submitted. An exception thrown by `function` reaches the future.
  template <class F>
  [[nodiscard]] auto submit(F&& function, std::int64_t priority)
      -> std::future<std::invoke_result_t<std::decay_t<F>&>>;

  // True once the destructor has told the workers to stop. For tests that must let running
  // tasks end only after that; callable from another thread while the destructor waits.
  bool stoppingForTesting() const { return state_->stop == 1; }

 private:
  template <class T, class F>
  class Promise;

  // What the workers share with the pool. Each worker holds it too, so one that outlives the
  // pool (it destroyed the pool from its own task) still finds it.
  struct State {
    std::mutex mutex;
    std::condition_variable wakeup;
    std::atomic<std::int32_t> stop{0};
    std::vector<Task> tasks;         // a heap, the next task on top. Guarded by mutex.
    std::uint64_t nextSequence = 0;  // Guarded by mutex.
  };

  void startThreads(int threadCount);
  static void workerLoop(const std::shared_ptr<State>& state, const std::string& workerName);
  void push(std::unique_ptr<Task::IPromise> promise, std::int64_t priority);
  // Stops the workers started so far and joins all but the calling one.
  void stopWorkers();

  std::string name_;
  std::vector<std::thread> workers_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class T, class F>
class Executer::Promise final : public Executer::Task::IPromise {
 public:
  explicit Promise(F function) : function_(std::move(function)) {}

  std::future<T> future() { return result_.get_future(); }

  void run() override {
    try {
      if constexpr (std::is_void_v<T>) {
        function_();
        result_.set_value();
      } else {
        result_.set_value(function_());
      }
    } catch (...) {  // an empty std::function lands here too, as std::bad_function_call
      result_.set_exception(std::current_exception());
    }
  }

 private:
  std::promise<T> result_;
  F function_;
};

template <class F>
auto Executer::submit(F&& function, std::int64_t priority)
    -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
  using T = std::invoke_result_t<std::decay_t<F>&>;
  auto promise = std::make_unique<Promise<T, std::decay_t<F>>>(std::forward<F>(function));
  std::future<T> future = promise->future();
  push(std::move(promise), priority);
  return future;
}

}  // namespace threadpool

#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace threadpool {
class Executer;
}

namespace lanyte {

// Runs the steps of one owner one at a time, in the order they were posted, on a pool shared
// with other owners: the steps of different owners run at once, on the pool's threads, and an
// owner with many steps takes its turns with the others rather than hold a thread. Made
// with shared ownership (a pool task holds the sequence while it has steps to run); post() is
// callable from any thread and never waits for a step. A step that throws is logged and the
// next one runs. The pool must outlive every sequence made on it.
class OrderedSteps : public std::enable_shared_from_this<OrderedSteps> {
 public:
  explicit OrderedSteps(threadpool::Executer& pool) : pool_(pool) {}
  OrderedSteps(const OrderedSteps&) = delete;
  OrderedSteps& operator=(const OrderedSteps&) = delete;

  void post(std::function<void()> step);

 private:
  void queueTurn();
  // Runs the posted steps until none is left, or a turn's worth; on a pool thread.
  void drain();

  threadpool::Executer& pool_;
  std::mutex mutex_;
  std::deque<std::function<void()>> steps_;  // Guarded by mutex_.
  bool draining_ = false;                    // a pool task runs or will run drain(); mutex_
};

}  // namespace lanyte

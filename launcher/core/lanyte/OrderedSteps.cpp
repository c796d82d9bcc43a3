#include "launcher/core/lanyte/OrderedSteps.h"

#include <exception>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/Executer.h"

namespace lanyte {

namespace {

// Steps one turn on a pool thread runs before the sequence queues again behind other owners'.
constexpr int kStepsPerTurn = 16;

}  // namespace

void OrderedSteps::post(std::function<void()> step) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    steps_.push_back(std::move(step));
    if (draining_)
      return;
    draining_ = true;
  }
  queueTurn();
}

void OrderedSteps::queueTurn() {
  // The future is not needed: drain() reports nothing, and a pool that drops it on its way
  // down ends the process's file work with it.
  (void)pool_.submit([self = shared_from_this()] { self->drain(); }, 0);
}

void OrderedSteps::drain() {
  for (int turn = 0;; ++turn) {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (steps_.empty()) {
        draining_ = false;
        return;
      }
      if (turn == kStepsPerTurn)
        break;
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    try {
      step();
    } catch (const std::exception& failure) {
      QUILL_LOG_REPORT(Error) << "A file step failed: " << failure.what();
    }
  }
  queueTurn();
}

}  // namespace lanyte

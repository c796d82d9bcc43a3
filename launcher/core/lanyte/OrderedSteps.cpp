#include "launcher/core/lanyte/OrderedSteps.h"

#include <exception>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/Executer.h"

namespace lanyte {

void OrderedSteps::post(std::function<void()> step) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    steps_.push_back(std::move(step));
    if (draining_)
      return;
    draining_ = true;
  }
  // The future is not needed: drain() reports nothing, and a pool that drops it on its way
  // down ends the process's file work with it.
  (void)pool_.submit([self = shared_from_this()] { self->drain(); }, 0);
}

void OrderedSteps::drain() {
  for (;;) {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (steps_.empty()) {
        draining_ = false;
        return;
      }
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    try {
      step();
    } catch (const std::exception& failure) {
      QUILL_LOG_REPORT(Error) << "A file step failed: " << failure.what();
    }
  }
}

}  // namespace lanyte

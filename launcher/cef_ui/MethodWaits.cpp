/*
 * Gives each call a thread of its own and keeps that thread beside a flag, which the thread sets
 * once the call has returned. run() uses the flags to clear out ended threads before it counts the
 * running ones, and stop() takes over and joins whatever is left.
 */
#include "launcher/cef_ui/MethodWaits.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/ThreadName.h"

namespace client {

MethodWaits::~MethodWaits() { stop(); }

bool MethodWaits::run(Call call) {
  std::lock_guard lock(mutex_);
  joinFinished();
  if (stopped_ || waits_.size() >= kMaxWaits) return false;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([call = std::move(call), stop = stopSource_.get_token(), finished] {
      threading::setCurrentThreadName("method_wait");
      call(stop);
      // Set last, so joinFinished(), which works under mutex_, joins only threads with nothing
      // left to do.
      finished->store(true);
    });
    waits_.push_back(Wait{std::move(thread), std::move(finished)});
  } catch (const std::system_error& e) {
    QUILL_LOG(Error) << "Failed to start a thread for a method call: " << e.what();
    return false;
  }
  return true;
}

void MethodWaits::stop() {
  std::vector<Wait> running;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Taken out under the lock but joined without it, so a concurrent run() is refused at once
    // instead of blocking until the calls end.
    running.swap(waits_);
  }
  stopSource_.request_stop();
  for (Wait& wait : running) wait.thread.join();
}

void MethodWaits::joinFinished() {
  auto done = std::partition(waits_.begin(), waits_.end(),
                             [](const Wait& wait) { return !wait.finished->load(); });
  for (auto it = done; it != waits_.end(); ++it) it->thread.join();
  waits_.erase(done, waits_.end());
}

}  // namespace client

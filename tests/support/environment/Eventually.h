#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// True once `done` holds, polled every 5 ms; false after `timeout`. For what other threads
// bring about (an answer handled, a line logged); generous by default, for loaded machines.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport

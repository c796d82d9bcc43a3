#pragma once

#include <string>
#include <system_error>

// The lock that makes the launcher the only one running for the user: an exclusive flock on
// "QuillmereLauncher.lock" in the user's runtime directory. The kernel drops it when the
// process ends, however it ends; its descriptor is not inherited by programs the launcher
// starts. Owned by main for the whole run.
class SingleInstanceLock {
 public:
  static constexpr const char* kFileName = "QuillmereLauncher.lock";

  SingleInstanceLock() = default;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
  ~SingleInstanceLock();

  // True when this process now holds the lock. False with `ec` clear when another process
  // holds it, or with `ec` set when the lock file cannot be used.
  bool tryAcquire(std::error_code& ec);

 private:
  int descriptor_ = -1;
};

#pragma once

#include <string>
#include <system_error>

// The lock that makes the launcher the only one running in its work directory: an exclusive
// flock on "QuillmereLauncher.lock" inside the work directory, which is created 0700 when
// missing and must be a directory of the user's own that nobody else may write to. The lock
// file must be a regular file of the user's own: a link planted at its name is refused, never
// followed. The kernel drops the lock when the process ends, however it ends; its descriptor is
// not inherited by programs the launcher starts. Owned by main for the whole run.
class SingleInstanceLock {
 public:
  static constexpr const char* kFileName = "QuillmereLauncher.lock";

  SingleInstanceLock() = default;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
  ~SingleInstanceLock();

  // True when this process now holds the lock of `workDirectory`. False with `ec` clear when
  // another process holds it, or with `ec` set when the lock cannot be used (then nothing must
  // run in that work directory).
  bool tryAcquire(const std::string& workDirectory, std::error_code& ec);

 private:
  int descriptor_ = -1;
};

#include "launcher/bootstrapper/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/platform/reopen/RuntimeDirectory.h"

SingleInstanceLock::~SingleInstanceLock() {
  if (descriptor_ >= 0)
    ::close(descriptor_);
}

bool SingleInstanceLock::tryAcquire(std::error_code& ec) {
  if (descriptor_ < 0) {
    const std::string directory = platform::runtimeDirectory(ec);
    if (directory.empty())
      return false;
    const std::string file = directory + "/" + kFileName;
    // O_NOFOLLOW: a link planted in place of the lock file is refused, not followed.
    descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor_ < 0) {
      ec = {errno, std::system_category()};
      return false;
    }
  }
  ec.clear();
  if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0)
    return true;
  if (errno != EWOULDBLOCK)
    ec = {errno, std::system_category()};
  return false;
}

#include "launcher/bootstrapper/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::error_code lastError() {
  return {errno, std::system_category()};
}

// The user's own, and (for a directory) closed to writers other than the user.
bool ownedByUser(int descriptor, bool directory, std::error_code& ec) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    ec = lastError();
    return false;
  }
  const bool kind = directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
  if (!kind || info.st_uid != ::geteuid() || (directory && (info.st_mode & 022) != 0)) {
    ec = std::make_error_code(std::errc::permission_denied);
    return false;
  }
  return true;
}

// The lock file's descriptor, opened through the checked work directory's descriptor so that
// neither can be swapped between the check and the open; -1 with `ec` set.
int openLockFile(const std::string& workDirectory, std::error_code& ec) {
  if (::mkdir(workDirectory.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = lastError();
    return -1;
  }
  const int directory = ::open(workDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    ec = lastError();
    return -1;
  }
  int file = -1;
  if (ownedByUser(directory, true, ec)) {
    // O_NONBLOCK: a FIFO planted at the name is not waited on; the check below refuses it.
    file = ::openat(directory, SingleInstanceLock::kFileName,
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (file < 0) {
      ec = lastError();
    } else if (!ownedByUser(file, false, ec)) {
      ::close(file);
      file = -1;
    }
  }
  ::close(directory);
  return file;
}

}  // namespace

SingleInstanceLock::~SingleInstanceLock() {
  if (descriptor_ >= 0)
    ::close(descriptor_);
}

bool SingleInstanceLock::tryAcquire(const std::string& workDirectory, std::error_code& ec) {
  ec.clear();
  if (descriptor_ < 0) {
    descriptor_ = openLockFile(workDirectory, ec);
    if (descriptor_ < 0)
      return false;
  }
  if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0)
    return true;
  if (errno != EWOULDBLOCK)
    ec = lastError();
  return false;
}

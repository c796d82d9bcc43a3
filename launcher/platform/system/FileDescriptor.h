#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

// Owns one open file descriptor (or none, when negative) and closes it when it goes. Not
// copyable; one thread at a time.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }

  int get() const { return fd_; }

  // Closes now, so that a failing close (data that did not reach the disk) is seen.
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0)
      return {};
    return std::error_code(errno != 0 ? errno : EIO, std::system_category());
  }

 private:
  int fd_;
};

}  // namespace platform

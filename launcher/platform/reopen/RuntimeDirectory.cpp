#include "launcher/platform/reopen/RuntimeDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

std::error_code lastError() {
  return {errno, std::system_category()};
}

// A real directory (lstat: a link does not count) that the user owns.
bool isOwnDirectory(const std::string& path, struct stat& info, std::error_code& ec) {
  if (::lstat(path.c_str(), &info) != 0) {
    ec = lastError();
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    ec = std::make_error_code(std::errc::permission_denied);
    return false;
  }
  return true;
}

}  // namespace

std::string privateDirectoryUnder(const std::string& base,
                                  const std::string& name,
                                  std::error_code& ec) {
  const std::string directory = base + "/" + name;
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = lastError();
    return {};
  }
  struct stat info {};
  if (!isOwnDirectory(directory, info, ec))
    return {};
  if ((info.st_mode & 077) != 0) {
    ec = std::make_error_code(std::errc::permission_denied);
    return {};
  }
  ec.clear();
  return directory;
}

std::string runtimeDirectory(std::error_code& ec) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    if (isOwnDirectory(runtime, info, ec)) {
      ec.clear();
      return runtime;
    }
  }
  return privateDirectoryUnder("/tmp", "quillmere-launcher-" + std::to_string(::geteuid()), ec);
}

}  // namespace platform

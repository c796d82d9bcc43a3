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

// A real directory (lstat: a link does not count) that the user owns and nobody else may use.
bool isPrivateDirectory(const std::string& path, std::error_code& ec) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    ec = lastError();
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    ec = std::make_error_code(std::errc::permission_denied);
    return false;
  }
  ec.clear();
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
  return isPrivateDirectory(directory, ec) ? directory : std::string();
}

std::string runtimeDirectory(std::error_code& ec) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && isPrivateDirectory(runtime, ec))
    return runtime;
  return privateDirectoryUnder("/tmp", "quillmere-launcher-" + std::to_string(::geteuid()), ec);
}

}  // namespace platform

/*
 * Finds a directory private to the user and turns directory paths into fixed-length keys.
 * runtimeDirectory() takes $XDG_RUNTIME_DIR if it is absolute and passes isPrivateDirectory(),
 * else a per-user directory under /tmp that must pass the same check; success clears `ec`,
 * including an error left by the first candidate.
 */
#include "launcher/platform/reopen/RuntimeDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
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
  // Any group or other permission bit disqualifies: 0700 & 077 is 0, but 0750 & 077 is 050.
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
  // The mode applies only to a directory made here; an existing entry is judged by the check
  // below.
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

std::string directoryKey(const std::string& directory) {
  // Resolving links and dots gives different spellings of one directory the same key. If that
  // fails, as for a missing directory, the path is hashed as given.
  char* resolved = ::realpath(directory.c_str(), nullptr);
  const std::string text = resolved != nullptr ? std::string(resolved) : directory;
  std::free(resolved);
  // FNV-1a: stable across builds and runs, which std::hash need not be.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char key[17];
  // Zero padding keeps every key at 16 digits, which with the NUL fills the buffer.
  std::snprintf(key, sizeof(key), "%016llx", static_cast<unsigned long long>(hash));
  return key;
}

}  // namespace platform

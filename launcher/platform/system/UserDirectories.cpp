/*
 * Finds the user's folders from environment variables and the program's own path from /proc. The
 * data and configuration lookups turn to homeDirectory only when their own variable is unusable,
 * and an empty home makes them empty too.
 */
#include "launcher/platform/system/UserDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// A relative value is treated like an unset one.
std::string absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string belowHome(const char* variable, const char* relative) {
  std::string directory = absoluteVariable(variable);
  if (!directory.empty())
    return directory;
  directory = homeDirectory();
  return directory.empty() ? directory : directory + "/" + relative;
}

}  // namespace

std::string homeDirectory() {
  std::string home = absoluteVariable("HOME");
  if (!home.empty())
    return home;
  // sysconf gives -1 when the system states no size.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is reported as success with `found` null. The entry's texts point into
  // `buffer`, so the path is copied out.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    home = found->pw_dir;
  }
  return home;
}

std::string dataHomeDirectory() {
  return belowHome("XDG_DATA_HOME", ".local/share");
}

std::string configHomeDirectory() {
  return belowHome("XDG_CONFIG_HOME", ".config");
}

std::string executablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return {};
    // readlink cuts silently and adds no terminator, so a result that fills the buffer may be
    // incomplete.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);  // possibly cut: try again with more room
  }
}

}  // namespace platform

/*
 * Creates a folder level by level, then judges the last level through one open descriptor. The
 * owner check and the mode change thus apply to the same folder, even if the path is renamed
 * meanwhile.
 */
#include "launcher/platform/system/PrivateDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/platform/system/FileDescriptor.h"

namespace platform {
namespace {

std::error_code systemError(int value) {
  return {value != 0 ? value : EIO, std::system_category()};
}

}  // namespace

std::error_code ensurePrivateDirectory(const std::string& directory) {
  if (directory.empty())
    return systemError(EINVAL);
  // Starting at 1 keeps a leading "/" from being a level: "/a/b" makes "/a", then the whole path
  // once no slash is left.
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string level = directory.substr(0, slash);
    // EEXIST also covers a file or link; for the last level the open below decides.
    if (!level.empty() && mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
      return systemError(errno);
    if (slash == std::string::npos)
      break;
  }
  FileDescriptor folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    // A link or something other than a directory in its place.
    return systemError(errno);
  }
  struct stat info {};
  if (fstat(folder.get(), &info) != 0)
    return systemError(errno);
  if (info.st_uid != geteuid())
    return systemError(EPERM);
  if ((info.st_mode & 077) != 0 && fchmod(folder.get(), 0700) != 0)
    return systemError(errno);
  return {};
}

}  // namespace platform

#pragma once

#include <string>
#include <system_error>

// The per-user directory for the launcher's run-time files (the reopen sockets): $XDG_RUNTIME_DIR when that names an absolute directory of the user's only, else
// "quillmere-launcher-<uid>" under /tmp, created 0700. A directory that is a link, belongs to
// someone else or lets others in is refused, so nobody can plant or read the files in it.
// Callable from any thread, as long as no thread changes the environment meanwhile.
namespace platform {

// The directory, or "" with `ec` set when there is none that is safe to use.
std::string runtimeDirectory(std::error_code& ec);

// `base` + "/" + `name`, created 0700 when missing; "" with `ec` set when it cannot be made or
// is not a real directory of the user's own with no access for group or others.
std::string privateDirectoryUnder(const std::string& base,
                                  const std::string& name,
                                  std::error_code& ec);

// A short name that stands for `directory`: 16 hexadecimal digits of a hash of its real path
// (of the text as given when it has none), so that the run-time files of one work directory
// have names of their own that fit a socket address.
std::string directoryKey(const std::string& directory);

}  // namespace platform

#pragma once

#include <string>
#include <system_error>

namespace platform {

// Makes `directory` and its missing parents (new levels 0700) and checks the directory itself,
// through one descriptor opened without following a link: it must be a directory owned by this
// user. A link or anything else in its place fails (ENOTDIR or ELOOP), another user's folder
// with EPERM; a folder that others may enter or write is made 0700 before it is used. For
// folders that hold secrets (sealed credentials, the file-protection key). Callable from any
// thread.
std::error_code ensurePrivateDirectory(const std::string& directory);

}  // namespace platform

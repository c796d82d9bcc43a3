#pragma once

#include <string>

// Where the user's and the program's files are, read afresh at every call from the environment
// and /proc. Each returns an absolute path, or the empty string when it cannot be found.
// Callable from any thread, as long as no thread changes the environment meanwhile.
namespace platform {

// $HOME when it is absolute, else the home directory of the user's password entry.
std::string homeDirectory();

// $XDG_DATA_HOME when it is absolute, else the home directory's ".local/share".
std::string dataHomeDirectory();

// $XDG_CONFIG_HOME when it is absolute, else the home directory's ".config".
std::string configHomeDirectory();

// The running executable (/proc/self/exe), symbolic links resolved.
std::string executablePath();

}  // namespace platform

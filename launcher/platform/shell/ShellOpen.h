#pragma once

#include <string>

namespace platform {

// Opens a file or directory with the desktop's handler for it: starts the opener program
// ("xdg-open" unless a test chose another) through posix_spawnp with the path as its one
// argument, never through a shell, and waits for it to finish. True when the program started and
// exited with status 0. A relative path that starts with "-" is passed as "./" + path, so the
// opener cannot read it as an option.
// Callable from any thread; blocks until the opener exits.
bool shellOpen(const std::string& path);

// Chooses the opener program (looked up in PATH unless it contains a "/") and returns the
// previous one, so that tests can record the calls. Not settable from the environment.
std::string setShellOpenProgramForTesting(std::string program);

}  // namespace platform

#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

// Opens a file or directory with the desktop's handler for it: starts the opener program
// ("xdg-open" unless a test chose another) through posix_spawnp with the path as its one
// argument, never through a shell. A relative path that starts with "-" is passed as
// "./" + path, so the opener cannot read it as an option. The opener gets the standard input,
// output and error and no other descriptor, default handling of every signal and an empty
// signal mask, whatever the calling thread uses itself.
//
// Never waits for the opener: true once it has started (some handlers stay in the foreground
// until the user closes them). The opener is reaped on a thread of its own, which then calls
// `onExit` with whether it exited with status 0 (not at all when no such thread can start: the
// child is then reaped at a later call). Callable from any thread.
bool shellOpen(const std::string& path, std::function<void(bool succeeded)> onExit = {});

// Chooses the opener program (looked up in PATH unless it contains a "/") and returns the
// previous one, so that tests can record the calls. Not settable from the environment.
std::string setShellOpenProgramForTesting(std::string program);

// Waits until every opener started so far has been reaped and its onExit has returned; false
// when that took longer than `timeout`.
bool waitForShellOpenersForTesting(std::chrono::milliseconds timeout);

}  // namespace platform

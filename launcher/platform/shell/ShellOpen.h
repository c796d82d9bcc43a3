#pragma once

#include <chrono>
#include <string>

namespace platform {

// Opens a file or directory with the desktop's handler for it: starts the opener program
// ("xdg-open" unless a test chose another) through posix_spawnp with the path as its one
// argument, never through a shell. A relative path that starts with "-" is passed as
// "./" + path, so the opener cannot read it as an option. The opener gets the standard input,
// output and error and no other descriptor, default handling of every signal and an empty
// signal mask, whatever the calling thread uses itself.
//
// True when the opener started and either exited with status 0 or is still running after the
// wait bound (5 seconds): some handlers stay in the foreground until the user closes them, and
// the caller must not be held that long. A child still running then is reaped when it exits.
// Callable from any thread.
bool shellOpen(const std::string& path);

// Chooses the opener program (looked up in PATH unless it contains a "/") and returns the
// previous one, so that tests can record the calls. Not settable from the environment.
std::string setShellOpenProgramForTesting(std::string program);

// Chooses how long shellOpen waits for the opener to exit; returns the previous bound.
std::chrono::milliseconds setShellOpenWaitForTesting(std::chrono::milliseconds wait);

}  // namespace platform

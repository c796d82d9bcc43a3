#pragma once

#include <string>

// A second start of the launcher in the same work directory does not open a second launcher: it
// signals the reopen channel of that work directory
// (launcher/platform/reopen), and the running launcher shows its main window. The browser
// process registers the channel during start-up and removes it during the normal shutdown.
// Register and unregister run on the start-up thread; the callback runs on the channel's
// listener thread.

// Opens the reopen channel of `workDirectory` and starts listening on it. A failure is logged
// and not fatal: the launcher then runs without reopen support.
void registerReopenEvent(const std::string& workDirectory);

// Stops listening and removes the channel; waits for a callback that is running.
void unregisterReopenEvent();

// The callback of each signal: logs "Reopen event triggered!" and shows the main window of the
// current UI, or reports "UI doesn't exist!" when that is gone.
void onReopenEvent();

// "Quillmere Launcher".
std::string getApplicationDisplayName();

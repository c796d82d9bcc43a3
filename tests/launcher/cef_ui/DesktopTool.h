#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The desktop seen from outside the launcher, for window tests that play the user: programs of
// the desktop (xdotool, ImageMagick's import) run on the test's display. UI thread.

// Whether such a program can be run.
bool haveDesktopTool(const char* name);

// Runs a program of the desktop, as a user's hand would act, and waits for it with the UI
// thread running, so that the launcher's windows answer what it does. Its standard output when
// it exits with 0 within `bound`; nothing otherwise (it is then ended).
std::optional<std::string> runDesktopTool(
    const std::vector<std::string>& command,
    std::chrono::milliseconds bound = std::chrono::seconds(30));

// The X window of a realized top-level widget, as xdotool names windows.
std::string desktopWindowId(GtkWidget* window);

// A PNG of the X window `window` ("root": the whole screen) in `file`, taken again until it
// shows more than one colour: a window paints a frame or two after it maps. Whether it did
// within `bound`.
bool takeScreenshot(const std::string& window, const std::string& file,
                    std::chrono::milliseconds bound = std::chrono::seconds(30));

// How many pixels differ between two screenshots of one size; -1 when they can't be compared.
long differingPixels(const std::string& a, const std::string& b);

#pragma once

#include <vector>

#include "launcher/browser/Window.h"

namespace browser {

// One monitor of the display, in screen pixels.
struct Monitor {
  Rect geometry;
  Rect workArea;  // without panels
  double dpi = 96.0;
  bool primary = false;
};

// The monitors of the display the engine is connected to, in the display's order; empty
// without a display. The screen's resolution in dots per inch (96 when unknown). UI thread.
std::vector<Monitor> enumerateMonitors();
double screenDpi();

}  // namespace browser

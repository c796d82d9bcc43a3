/*
 * Reads the monitor layout and resolution from GDK's default display into plain values. The list
 * takes one base resolution from the default screen, scales it for each monitor, and ends with a
 * primary entry whenever it is not empty. Missing data gives a fallback: an empty list, or 96 dots
 * per inch.
 */
#include "launcher/browser/Displays.h"

#include <gtk/gtk.h>

namespace browser {

namespace {

Rect toRect(const GdkRectangle& r) { return Rect{r.x, r.y, r.width, r.height}; }

}  // namespace

double screenDpi() {
  GdkScreen* screen = gdk_screen_get_default();
  // GDK itself reports -1 when no resolution is set, so one test below covers both cases.
  const double resolution = screen ? gdk_screen_get_resolution(screen) : -1.0;
  return resolution > 0 ? resolution : 96.0;
}

std::vector<Monitor> enumerateMonitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  const double dpi = screenDpi();
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    monitors.push_back(Monitor{toRect(geometry), toRect(work),
                               dpi * gdk_monitor_get_scale_factor(monitor),
                               static_cast<bool>(gdk_monitor_is_primary(monitor))});
  }
  // A display that names no primary monitor (Xvfb) has its first one as primary.
  bool anyPrimary = false;
  for (const auto& m : monitors) anyPrimary = anyPrimary || m.primary;
  if (!anyPrimary && !monitors.empty()) monitors.front().primary = true;
  return monitors;
}

}  // namespace browser

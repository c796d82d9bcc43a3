#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/browser/Displays.h"

namespace client {

// The kinds of top-level window; each keeps its own placement.
enum class RootWindowKind : std::int32_t {
  Launcher = 0,
  Log = 1,
  Dev = 2,
  XalLogin = 3,
  ChromeProtocol = 4,
};

// Where a window is: position in screen pixels; size in screen pixels in memory and in
// 96-DPI units in the store. Stored as exactly 24 little-endian bytes:
// kind, x, y, width, height (int32 each), maximized (1 byte), 3 bytes of padding.
struct WindowPlacement {
  RootWindowKind kind = RootWindowKind::Launcher;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool maximized = false;

  static constexpr std::size_t kRecordSize = 24;
  std::string toRecord() const;
  // Nothing unless `record` is exactly 24 bytes.
  static std::optional<WindowPlacement> fromRecord(std::string_view record);

  bool operator==(const WindowPlacement&) const = default;
};

// The display facts placement depends on; from browser::enumerateMonitors on the UI thread, or
// made up by tests.
struct ScreenInfo {
  double dpi = 96.0;
  std::vector<browser::Monitor> monitors;  // the first primary one is the primary screen

  static ScreenInfo current();
  browser::Rect virtualScreen() const;   // union of the monitors
  browser::Rect primaryScreen() const;
};

// The placement rules of a window kind. Pure functions of the screen they are given.
class PlacementRules {
 public:
  // The registry value name of a kind ("launcher_pos" for a kind outside the table).
  static std::string valueName(RootWindowKind kind);
  // Default and minimum client size of a kind in 96-DPI units.
  static std::pair<int, int> defaultSize(RootWindowKind kind);
  static bool isKnownKind(std::int32_t kind);

  // A client size in 96-DPI units as window pixels (truncating). Windows here are measured
  // without their frame, which the window manager adds outside.
  static std::pair<int, int> scaleToWindowSize(int width, int height, const ScreenInfo& screen);
  static WindowPlacement defaultPlacement(RootWindowKind kind, const ScreenInfo& screen);
  // Keeps `placement` inside the work area of the monitor nearest its position (the virtual
  // screen when there is none), no larger than that area.
  static WindowPlacement clampToScreen(WindowPlacement placement, const ScreenInfo& screen);
  // The placement for a new window of `kind` from the stored record (nothing when none was
  // stored): scaled to the screen's DPI, raised to the minimum size of the kind the record
  // names (of `kind` when it names none that exists), kept on a monitor. A record that is not
  // exactly 24 bytes gives the default of `kind`, kept on a monitor.
  static WindowPlacement placementFromStore(RootWindowKind kind,
                                            const std::optional<std::string>& record,
                                            const ScreenInfo& screen);
  // The record to store for a window of `kind` at `bounds` (screen pixels).
  static std::string recordToStore(RootWindowKind kind, browser::Rect bounds, bool maximized,
                                   const ScreenInfo& screen);
};

}  // namespace client

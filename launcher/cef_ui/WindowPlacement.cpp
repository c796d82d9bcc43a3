/*
 * Turns a window's place on the screen into a 24-byte record and back, and decides where a new
 * window opens. A stored record is decoded, scaled from 96-DPI units to pixels, raised to a
 * minimum size and clamped to a monitor; recordToStore goes the other way. Sizes change unit at
 * the store, while positions stay in screen pixels. The rules depend on a fixed table of kinds and
 * on the ScreenInfo passed in, which ScreenInfo::current fills from the browser layer.
 */
#include "launcher/cef_ui/WindowPlacement.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace client {

namespace {

// The width and height are in 96-DPI units and serve both as default and as minimum size. A kind
// that is not centred starts at 0,0 when nothing is stored for it.
struct KindRow {
  const char* valueName;
  int width;
  int height;
  bool centred;
};

// Indexed by the numeric value of RootWindowKind, so the rows must stay in the order of the enum.
constexpr std::array<KindRow, 5> kKinds{{
    {"launcher_pos", 1000, 600, true},
    {"log_pos", 1000, 600, false},
    {"dev_pos", 1000, 600, false},
    {"xal_login", 1000, 621, true},
    {"chrome_protocol", 800, 600, false},
}};

// A number outside the table gets the launcher's row, so the index stays in bounds even for a kind
// cast from a stored number.
const KindRow& row(RootWindowKind kind) {
  const auto index = static_cast<std::int32_t>(kind);
  return PlacementRules::isKnownKind(index) ? kKinds[index] : kKinds[0];
}

// Writes the low byte first whatever the byte order of the machine: 1000 (0x3E8) becomes E8 03 00
// 00. `out` must already reach at + 4 bytes.
void putInt(std::string& out, std::size_t at, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

std::int32_t getInt(std::string_view in, std::size_t at) {
  std::uint32_t u = 0;
  // The cast to unsigned char matters where char is signed: a byte from 0x80 up would otherwise
  // count as negative.
  for (int i = 0; i < 4; ++i) u |= std::uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return static_cast<std::int32_t>(u);
}

// Rectangles that do not overlap give a width or height of 0, never a negative one; clampToScreen
// tests for that.
browser::Rect intersect(const browser::Rect& a, const browser::Rect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  return browser::Rect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// Squared distance from a point to a rectangle (0 inside).
long long distance(const browser::Rect& r, int x, int y) {
  // The right edge is exclusive: for x 0 and width 1920, the point 1919 is inside and 1920 is 1
  // away, so a point on the seam of two monitors belongs to one of them.
  const long long dx = x < r.x ? r.x - x : (x >= r.x + r.width ? x - (r.x + r.width - 1) : 0);
  const long long dy = y < r.y ? r.y - y : (y >= r.y + r.height ? y - (r.y + r.height - 1) : 0);
  return dx * dx + dy * dy;
}

}  // namespace

std::string WindowPlacement::toRecord() const {
  // Filling with zeros first gives the three padding bytes a fixed value, so equal placements make
  // equal records.
  std::string record(kRecordSize, '\0');
  putInt(record, 0, static_cast<std::int32_t>(kind));
  putInt(record, 4, x);
  putInt(record, 8, y);
  putInt(record, 12, width);
  putInt(record, 16, height);
  record[20] = maximized ? 1 : 0;
  return record;
}

std::optional<WindowPlacement> WindowPlacement::fromRecord(std::string_view record) {
  if (record.size() != kRecordSize) return std::nullopt;
  WindowPlacement p;
  // The number is taken as it stands, even if no kind has it; placementFromStore checks it with
  // isKnownKind.
  p.kind = static_cast<RootWindowKind>(getInt(record, 0));
  p.x = getInt(record, 4);
  p.y = getInt(record, 8);
  p.width = getInt(record, 12);
  p.height = getInt(record, 16);
  p.maximized = record[20] != 0;
  return p;
}

ScreenInfo ScreenInfo::current() {
  return ScreenInfo{browser::screenDpi(), browser::enumerateMonitors()};
}

browser::Rect ScreenInfo::virtualScreen() const {
  if (monitors.empty()) return {};
  // Starting from a real monitor instead of zero keeps negative coordinates right: monitors 1920
  // wide at x -1920 and x 0 give left -1920 and width 3840.
  int left = monitors[0].geometry.x, top = monitors[0].geometry.y;
  int right = left + monitors[0].geometry.width, bottom = top + monitors[0].geometry.height;
  for (const auto& m : monitors) {
    left = std::min(left, m.geometry.x);
    top = std::min(top, m.geometry.y);
    right = std::max(right, m.geometry.x + m.geometry.width);
    bottom = std::max(bottom, m.geometry.y + m.geometry.height);
  }
  return browser::Rect{left, top, right - left, bottom - top};
}

browser::Rect ScreenInfo::primaryScreen() const {
  for (const auto& m : monitors) {
    if (m.primary) return m.geometry;
  }
  // With no monitor marked primary, the first one listed stands in.
  return monitors.empty() ? browser::Rect{} : monitors.front().geometry;
}

std::string PlacementRules::valueName(RootWindowKind kind) { return row(kind).valueName; }

std::pair<int, int> PlacementRules::defaultSize(RootWindowKind kind) {
  return {row(kind).width, row(kind).height};
}

bool PlacementRules::isKnownKind(std::int32_t kind) {
  return kind >= 0 && kind < static_cast<std::int32_t>(kKinds.size());
}

std::pair<int, int> PlacementRules::scaleToWindowSize(int width, int height,
                                                      const ScreenInfo& screen) {
  // At 144 DPI the sign-in window's 1000 x 621 becomes 1500 x 931, the half pixel being cut off.
  return {static_cast<int>(static_cast<long long>(width) * screen.dpi / 96.0),
          static_cast<int>(static_cast<long long>(height) * screen.dpi / 96.0)};
}

WindowPlacement PlacementRules::defaultPlacement(RootWindowKind kind, const ScreenInfo& screen) {
  WindowPlacement p;
  p.kind = kind;
  const auto [width, height] = defaultSize(kind);
  std::tie(p.width, p.height) = scaleToWindowSize(width, height, screen);
  if (row(kind).centred) {
    const browser::Rect primary = screen.primaryScreen();
    // For the launcher on a 1920 x 1080 primary screen at 96 DPI this gives x 460 and y 240. A
    // window larger than the screen gets an offset before its edge, which clampToScreen pulls
    // back.
    p.x = primary.x + (primary.width - p.width) / 2;
    p.y = primary.y + (primary.height - p.height) / 2;
  }
  return p;
}

WindowPlacement PlacementRules::clampToScreen(WindowPlacement p, const ScreenInfo& screen) {
  browser::Rect bounds = screen.virtualScreen();
  if (bounds.width == 0 || bounds.height == 0) return p;  // nothing known to keep it on
  const browser::Monitor* nearest = nullptr;
  for (const auto& m : screen.monitors) {
    // Only the window's top left corner is measured, and with equal distances the monitor listed
    // first wins.
    if (!nearest || distance(m.geometry, p.x, p.y) < distance(nearest->geometry, p.x, p.y)) {
      nearest = &m;
    }
  }
  if (nearest) {
    const browser::Rect area = intersect(bounds, nearest->workArea);
    if (area.width > 0 && area.height > 0) bounds = area;
  }
  // The size is cut first because the position limits below depend on it.
  p.width = std::min(p.width, bounds.width);
  p.height = std::min(p.height, bounds.height);
  // The outer max wins, so the left edge stays within the bounds. With bounds 0 to 1920 and width
  // 1000, x 1500 becomes 920.
  p.x = std::max(std::min(p.x, bounds.x + bounds.width - p.width), bounds.x);
  p.y = std::max(std::min(p.y, bounds.y + bounds.height - p.height), bounds.y);
  return p;
}

WindowPlacement PlacementRules::placementFromStore(RootWindowKind kind,
                                                   const std::optional<std::string>& record,
                                                   const ScreenInfo& screen) {
  const auto stored = record ? WindowPlacement::fromRecord(*record) : std::nullopt;
  if (!stored) return clampToScreen(defaultPlacement(kind, screen), screen);
  WindowPlacement p = *stored;
  // Must be read before p.kind is overwritten: the record's own kind sets the minimum, while the
  // result carries the kind asked for.
  const RootWindowKind minimumKind =
      isKnownKind(static_cast<std::int32_t>(p.kind)) ? p.kind : kind;
  p.kind = kind;
  std::tie(p.width, p.height) = scaleToWindowSize(p.width, p.height, screen);
  const auto [minWidth, minHeight] = defaultSize(minimumKind);
  const auto [minScaledWidth, minScaledHeight] = scaleToWindowSize(minWidth, minHeight, screen);
  // A launcher stored as 1200 x 500 becomes 1800 x 750 at 144 DPI, and the minimum of 1500 x 900
  // lifts it to 1800 x 900. Clamping comes afterwards, so a small monitor overrides the minimum.
  p.width = std::max(p.width, minScaledWidth);
  p.height = std::max(p.height, minScaledHeight);
  return clampToScreen(p, screen);
}

std::string PlacementRules::recordToStore(RootWindowKind kind, browser::Rect bounds,
                                          bool maximized, const ScreenInfo& screen) {
  WindowPlacement p;
  p.kind = kind;
  p.x = bounds.x;
  p.y = bounds.y;
  // Undoes scaleToWindowSize, so the stored size does not depend on the screen: 1500 pixels at 144
  // DPI are stored as 1000.
  p.width = static_cast<std::int32_t>(static_cast<long long>(bounds.width) * 96 / screen.dpi);
  p.height = static_cast<std::int32_t>(static_cast<long long>(bounds.height) * 96 / screen.dpi);
  p.maximized = maximized;
  return p.toRecord();
}

}  // namespace client

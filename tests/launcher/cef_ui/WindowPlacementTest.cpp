/*
 * Pins down how window placements are encoded, adjusted to the monitors and stored. A placement
 * becomes a fixed-size record, PlacementRules turns a record and a ScreenInfo into the rectangle
 * for a new window and back, and PlacementStore keeps the record for each window kind. The rules
 * are tested with made-up screens, so no display is needed; the store test works on real files
 * under a temporary home.
 */
#include <gtest/gtest.h>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/cef_ui/PlacementStore.h"
#include "launcher/cef_ui/WindowPlacement.h"
#include "tests/common/logging/TempHome.h"

namespace client {
namespace {

using browser::Monitor;
using browser::Rect;

// With the default geometry the work area is 1920 x 1050 starting at y 30, so a result that
// ignores the panel differs from one that respects it.
ScreenInfo oneScreen(double dpi, Rect geometry = {0, 0, 1920, 1080}) {
  Rect work = geometry;
  work.y += 30;  // a panel at the top
  work.height -= 30;
  return ScreenInfo{dpi, {Monitor{geometry, work, dpi, true}}};
}

std::string stored(RootWindowKind kind, int x, int y, int w, int h, bool maximized = false) {
  return WindowPlacement{kind, x, y, w, h, maximized}.toRecord();
}

// The layout is six 32-bit integers: kind, x, y, width, height and the maximized flag at byte 20.
// The kind XalLogin is written as 3 and -5 as fb ff ff ff. The expected string is given its length
// of 8 because the literal contains zero bytes, which would otherwise end it early. Any other
// record length, shorter or longer, yields no placement.
TEST(WindowPlacementTest, RecordIsTwentyFourLittleEndianBytes) {
  const WindowPlacement p{RootWindowKind::XalLogin, -5, 258, 1000, 621, true};
  const std::string record = p.toRecord();
  ASSERT_EQ(record.size(), 24u);
  EXPECT_EQ(record.substr(0, 8), std::string("\x03\0\0\0\xfb\xff\xff\xff", 8));
  EXPECT_EQ(record[20], 1);
  EXPECT_EQ(WindowPlacement::fromRecord(record), p);
  EXPECT_FALSE(WindowPlacement::fromRecord(record.substr(0, 20)));
  EXPECT_FALSE(WindowPlacement::fromRecord(record + "x"));
}

TEST(WindowPlacementTest, KindsHaveTheirNamesAndSizes) {
  EXPECT_EQ(PlacementRules::valueName(RootWindowKind::Launcher), "launcher_pos");
  EXPECT_EQ(PlacementRules::valueName(RootWindowKind::Log), "log_pos");
  EXPECT_EQ(PlacementRules::valueName(RootWindowKind::Dev), "dev_pos");
  EXPECT_EQ(PlacementRules::valueName(RootWindowKind::XalLogin), "xal_login");
  EXPECT_EQ(PlacementRules::valueName(RootWindowKind::ChromeProtocol), "chrome_protocol");
  // A value outside the enum shares the launcher's name instead of failing.
  EXPECT_EQ(PlacementRules::valueName(static_cast<RootWindowKind>(9)), "launcher_pos");
  EXPECT_EQ(PlacementRules::defaultSize(RootWindowKind::XalLogin), std::make_pair(1000, 621));
  EXPECT_EQ(PlacementRules::defaultSize(RootWindowKind::ChromeProtocol), std::make_pair(800, 600));
}

TEST(WindowPlacementTest, PlacementForANewWindow) {
  struct Case {
    const char* what;
    RootWindowKind kind;
    std::optional<std::string> record;
    ScreenInfo screen;
    WindowPlacement expected;
  };
  const ScreenInfo at96 = oneScreen(96), at144 = oneScreen(144);
  // The first monitor loses 40 pixels at the bottom to a panel; the second adjoins it on the right
  // from x 1920 and has its whole area free.
  const ScreenInfo two{96, {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true},
                            Monitor{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 96, false}}};
  // The centred default is (1920 - 1000) / 2 = 460 and (1080 - 600) / 2 = 240, so it is centred on
  // the whole monitor, not on the work area. At 144 DPI sizes grow by 144 / 96, 1200 x 600
  // becoming 1800 x 900, while the position stays in pixels. A window too far out is moved until
  // its edges fit: x 5000 becomes 1920 - 1000 = 920 and y 3000 becomes 1080 - 600 = 480.
  const Case cases[] = {
      {"first start: centred default", RootWindowKind::Launcher, std::nullopt, at96,
       {RootWindowKind::Launcher, 460, 240, 1000, 600, false}},
      {"log window: top left of the work area", RootWindowKind::Log, std::nullopt, at96,
       {RootWindowKind::Log, 0, 30, 1000, 600, false}},
      {"stored width scaled at 144 DPI", RootWindowKind::Launcher,
       stored(RootWindowKind::Launcher, 10, 40, 1200, 600), at144,
       {RootWindowKind::Launcher, 10, 40, 1800, 900, false}},
      {"stored size below the minimum is raised", RootWindowKind::XalLogin,
       stored(RootWindowKind::XalLogin, 100, 100, 900, 500), at96,
       {RootWindowKind::XalLogin, 100, 100, 1000, 621, false}},
      {"off screen to the right is pulled back", RootWindowKind::Launcher,
       stored(RootWindowKind::Launcher, 5000, 3000, 1000, 600), at96,
       {RootWindowKind::Launcher, 920, 480, 1000, 600, false}},
      {"larger than the work area is shrunk", RootWindowKind::Launcher,
       stored(RootWindowKind::Launcher, -50, -50, 4000, 3000), at96,
       {RootWindowKind::Launcher, 0, 30, 1920, 1050, false}},
      {"second monitor keeps its position", RootWindowKind::Launcher,
       stored(RootWindowKind::Launcher, 2000, 100, 1000, 600), two,
       {RootWindowKind::Launcher, 2000, 100, 1000, 600, false}},
      {"monitor gone: onto the nearest", RootWindowKind::Launcher,
       stored(RootWindowKind::Launcher, -2000, 100, 1000, 600), two,
       {RootWindowKind::Launcher, 0, 100, 1000, 600, false}},
      {"maximized stays maximized", RootWindowKind::Launcher,
       stored(RootWindowKind::Launcher, 0, 30, 1000, 600, true), at96,
       {RootWindowKind::Launcher, 0, 30, 1000, 600, true}},
      {"a record of another length is ignored", RootWindowKind::Launcher,
       stored(RootWindowKind::Launcher, 1, 2, 1500, 900).substr(0, 20), at96,
       {RootWindowKind::Launcher, 460, 240, 1000, 600, false}},
      {"unknown kind in the record: the requested kind's minimum", RootWindowKind::XalLogin,
       stored(static_cast<RootWindowKind>(77), 100, 100, 10, 10), at96,
       {RootWindowKind::XalLogin, 100, 100, 1000, 621, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlacementRules::placementFromStore(c.kind, c.record, c.screen), c.expected) << c.what;
  }
}

// The reverse of the scaling on load: 1800 x 1050 pixels at 144 DPI are stored as 1200 x 700, and
// the position is stored unscaled. Without this, a window would grow by half each time it was
// saved and reopened on such a screen.
TEST(WindowPlacementTest, SavedSizeIsInNinetySixDpiUnits) {
  const ScreenInfo at144 = oneScreen(144);
  const auto record = PlacementRules::recordToStore(RootWindowKind::Launcher,
                                                    Rect{10, 40, 1800, 1050}, false, at144);
  EXPECT_EQ(WindowPlacement::fromRecord(record),
            (WindowPlacement{RootWindowKind::Launcher, 10, 40, 1200, 700, false}));
}

TEST(WindowPlacementTest, StoreKeepsOneRecordPerKindInTheRegistryFile) {
  TempHome home;
  varnok::filesystem::posix_filesystem fs;
  PlacementStore store(fs);
  EXPECT_FALSE(store.load(RootWindowKind::Launcher));
  const std::string main = stored(RootWindowKind::Launcher, 1, 2, 1000, 600);
  const std::string log = stored(RootWindowKind::Log, 3, 4, 1100, 700, true);
  ASSERT_TRUE(store.save(RootWindowKind::Launcher, main));
  ASSERT_TRUE(store.save(RootWindowKind::Log, log));
  EXPECT_EQ(store.load(RootWindowKind::Launcher), main);
  // A second store object reads the record, so it must have reached the file and not just the
  // memory of the first one.
  EXPECT_EQ(PlacementStore(fs).load(RootWindowKind::Log), log);
  EXPECT_FALSE(store.load(RootWindowKind::XalLogin));
}

}  // namespace
}  // namespace client

/*
 * Checks two static decisions with tables of inputs and expected answers: what the launcher does
 * about its windows and its own exit, and whether the main window may close while its page is
 * still loading. Both functions get all their state as arguments, the elapsed time included, so no
 * window is opened and no real time passes.
 */
#include <gtest/gtest.h>

#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/RootWindowManager.h"

namespace client {
namespace {

using Decision = MainContext::CloseDecision;

TEST(CloseDecisionTest, LastWindowClosedQuitsOnlyWhenNoGameNeedsTheLauncherOrAQuitWasAsked) {
  struct Case {
    bool windowsOpen, gameStartPending, hasActiveGame, quitRequested;
    Decision decision;
  };
  // Open windows outweigh the other inputs. With none open, a quit request gives Shutdown even
  // beside a running game; without that request, a pending start or an active game is each enough
  // to hide instead.
  const Case cases[] = {
      {true, false, false, false, Decision::ShowLauncher},
      {true, true, true, false, Decision::ShowLauncher},
      {false, true, false, false, Decision::HideLauncher},
      {false, false, true, false, Decision::HideLauncher},
      {false, true, true, false, Decision::HideLauncher},
      {false, false, false, false, Decision::Shutdown},
      // A signal ends the launcher whatever the games did; its windows close first.
      {true, false, true, true, Decision::ShowLauncher},
      {false, true, false, true, Decision::Shutdown},
      {false, false, true, true, Decision::Shutdown},
      {false, true, true, true, Decision::Shutdown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MainContext::decideClose(c.windowsOpen, c.gameStartPending, c.hasActiveGame,
                                       c.quitRequested),
              c.decision)
        << c.windowsOpen << c.gameStartPending << c.hasActiveGame << c.quitRequested;
  }
}

TEST(CloseDecisionTest, StartupGuardWaitsForThePageForFifteenSeconds) {
  using std::chrono::seconds;
  using std::chrono::milliseconds;
  struct Case {
    std::chrono::steady_clock::duration since;
    bool opened, ready, allowed;
  };
  // Time matters only for an opened page that isn't ready: it is held at exactly 15 s and let go 1
  // ms later.
  const Case cases[] = {
      {seconds(0), false, false, true},   // no main window yet
      {seconds(1), true, false, false},
      {seconds(1), true, true, true},
      {seconds(15), true, false, false},  // the bound itself still waits
      {seconds(15) + milliseconds(1), true, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RootWindowManager::canCloseAt(c.since, c.opened, c.ready), c.allowed)
        << std::chrono::duration_cast<milliseconds>(c.since).count() << c.opened << c.ready;
  }
}

}  // namespace
}  // namespace client

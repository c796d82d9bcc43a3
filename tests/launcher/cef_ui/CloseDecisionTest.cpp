#include <gtest/gtest.h>

#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/RootWindowManager.h"

namespace client {
namespace {

using Decision = MainContext::CloseDecision;

TEST(CloseDecisionTest, LastWindowClosedQuitsOnlyWhenNoGameNeedsTheLauncher) {
  struct Case {
    bool windowsOpen, gameStartPending, hasActiveGame;
    Decision decision;
  };
  const Case cases[] = {
      {true, false, false, Decision::ShowLauncher},
      {true, true, true, Decision::ShowLauncher},
      {false, true, false, Decision::HideLauncher},
      {false, false, true, Decision::HideLauncher},
      {false, true, true, Decision::HideLauncher},
      {false, false, false, Decision::Shutdown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MainContext::decideClose(c.windowsOpen, c.gameStartPending, c.hasActiveGame),
              c.decision)
        << c.windowsOpen << c.gameStartPending << c.hasActiveGame;
  }
}

TEST(CloseDecisionTest, StartupGuardWaitsForThePageForFifteenSeconds) {
  using std::chrono::seconds;
  using std::chrono::milliseconds;
  struct Case {
    std::chrono::steady_clock::duration since;
    bool opened, ready, allowed;
  };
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

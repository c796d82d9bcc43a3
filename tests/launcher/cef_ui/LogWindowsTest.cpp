/*
 * Checks how log windows are tied to a game's log. A page message registers a consumer with the
 * fixture's game, closing the window removes it, and asking again for the same game reuses its
 * window. The tests act on the window manager and the views directly, let queued work run through
 * runUntil, and read the outcome from game_, which gives the consumer for a token and counts
 * attaches.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/launcher/cef_ui/LogWindowFixture.h"

namespace client {
namespace {

using browser::ProcessMessage;

class LogWindowsTest : public LogWindowFixture {
 protected:
  // The page's registration, as its web process sends it.
  static bool registerFrom(browser::WebViewBrowser& view, int token) {
    // Handed straight to the view's client with the view's current address, so a test can pair any
    // window with any token, including one that isn't the window's own.
    return view.client().OnProcessMessageReceived(
        view, {view.mainFrameUrl(), true}, ProcessMessage{"register_game_instance_log_listener", {token}});
  }
};

TEST_F(LogWindowsTest, OnlyTheLogWindowOfAGameReadsItsLog) {
  auto* log = openLogWindow(7);
  ASSERT_TRUE(log);
  registerFrom(*log, 8);
  EXPECT_EQ(game_->consumer(8), nullptr) << "another game's token attached";
  registerFrom(*log, 7);
  auto first = game_->consumer(7);
  ASSERT_NE(first, nullptr);
  // A reload registers again: one consumer stays, the new one.
  registerFrom(*log, 7);
  EXPECT_NE(game_->consumer(7), first);
  EXPECT_EQ(game_->consumers.size(), 1u);

  manager()->ShowMainWindow();
  ASSERT_TRUE(runUntil([&] {
    auto w = manager()->GetMainWindow();
    return w && w->GetWebViewForTesting()->mainFrameUrl().rfind("varnok://launcher/", 0) == 0;
  }));
  // Token 7 already has a consumer from the log window, so finding one would prove nothing. Only
  // an unchanged attach count shows that the main window was refused.
  const int before = game_->attaches;
  registerFrom(*manager()->GetMainWindow()->GetWebViewForTesting(), 7);
  EXPECT_EQ(game_->attaches, before) << "the main window attached";
}

TEST_F(LogWindowsTest, ClosingTheLogWindowDetachesItAndLateBatchesAreDropped) {
  auto* log = openLogWindow(7);
  ASSERT_TRUE(log);
  registerFrom(*log, 7);
  auto consumer = game_->consumer(7);
  ASSERT_NE(consumer, nullptr);
  consumer->OnLogEntries({LogEntry(LogEntry::Level::Info, "before close")});
  manager()->CloseAllWindows(false);
  ASSERT_TRUE(runUntil([&] { return manager()->GetLogWindows().empty(); }));
  EXPECT_EQ(game_->consumer(7), nullptr);
  // The game still holds its reference for a moment and sends from its own thread.
  std::thread gameThread([&] {
    for (int i = 0; i < 100; ++i) consumer->OnLogEntries({LogEntry(LogEntry::Level::Info, "late")});
  });
  gameThread.join();
  // The predicate never holds, so this just runs the loop for 100 ms and gives anything the late
  // batches queued a chance to run against the closed window.
  runUntil([] { return false; }, std::chrono::milliseconds(100));
}

TEST_F(LogWindowsTest, AskingAgainForAGamesLogBringsItsOneWindowForward) {
  ASSERT_TRUE(openLogWindow(7));
  const auto first = *manager()->GetLogWindows().begin();
  manager()->ShowLogWindow(7);
  // Asked from another thread, as the controller's "showLog" does.
  std::thread([&] { manager()->ShowLogWindow(7); }).join();
  // Time for a wrongly made second window to appear; checking at once could pass before a queued
  // request had run.
  runUntil([] { return false; }, std::chrono::milliseconds(500));
  ASSERT_EQ(manager()->GetLogWindows().size(), 1u) << "a second window opened for the same game";
  EXPECT_EQ(*manager()->GetLogWindows().begin(), first);

  manager()->ShowLogWindow(8);
  EXPECT_TRUE(runUntil([&] { return manager()->GetLogWindows().size() == 2; }))
      << "another game's log got no window of its own";
}

}  // namespace
}  // namespace client

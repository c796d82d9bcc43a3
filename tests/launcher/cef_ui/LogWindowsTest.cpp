#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "launcher/browser/WebViewBrowser.h"
#include "launcher/cef_ui/RootWindow.h"
#include "launcher/core/game/LogConsumer.h"
#include "tests/launcher/cef_ui/EngineFixture.h"

namespace client {
namespace {

using browser::ProcessMessage;

// A running game as the game controller would hold it: one consumer per instance.
struct TestGame {
  std::mutex mutex;
  std::map<unsigned int, std::shared_ptr<LogConsumer>> consumers;  // Guarded by mutex.
  int attaches = 0;                                                // Guarded by mutex.

  std::shared_ptr<LogConsumer> consumer(unsigned int id) {
    std::lock_guard lock(mutex);
    auto found = consumers.find(id);
    return found == consumers.end() ? nullptr : found->second;
  }
};

class LogWindowsTest : public EngineFixture {
 protected:
  LogWindowsTest() {
    core_.hasActiveGame = [] { return true; };
    core_.attachLogConsumer = [game = game_](unsigned int id, std::shared_ptr<LogConsumer> c) {
      std::lock_guard lock(game->mutex);
      game->consumers[id] = std::move(c);
      ++game->attaches;
    };
    core_.detachLogConsumer = [game = game_](const std::shared_ptr<LogConsumer>& c) {
      std::lock_guard lock(game->mutex);
      std::erase_if(game->consumers, [&](const auto& entry) { return entry.second == c; });
    };
  }

  // Opens the log window of instance `id` and waits for its page.
  browser::WebViewBrowser* openLogWindow(unsigned int id) {
    manager()->ShowLogWindow(id);
    browser::WebViewBrowser* view = nullptr;
    EXPECT_TRUE(runUntil([&] {
      for (const auto& w : manager()->GetLogWindows()) view = w->GetWebViewForTesting();
      return view && view->mainFrameUrl().rfind("varnok://launcher/log.html", 0) == 0;
    }));
    return view;
  }
  // The page's registration, as its web process sends it.
  static bool registerFrom(browser::WebViewBrowser& view, int token) {
    return view.client().OnProcessMessageReceived(
        view, {view.mainFrameUrl(), true}, ProcessMessage{"register_game_instance_log_listener", {token}});
  }

  std::shared_ptr<TestGame> game_ = std::make_shared<TestGame>();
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
  runUntil([] { return false; }, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace client

/*
 * Drives a log window without a real page: batches go into `OnLogEntries`, cross the headless
 * browser's sender, and are read back as the messages the page would get. Those tests share one
 * fixture, and some send from a second thread, as a running game does. The rest check plain
 * functions: the page's address and an entry's text form.
 */
#include <gtest/gtest.h>

#include <thread>

#include "launcher/browser/HeadlessBrowser.h"
#include "launcher/cef_ui/ClientHandler.h"
#include "launcher/cef_ui/LogWindow.h"
#include "launcher/cef_ui/RootWindowManager.h"

namespace client {
namespace {

using browser::HeadlessBrowser;
using browser::ListValue;
using browser::Value;

constexpr char kLogPage[] = "varnok://launcher/log.html?token=7";

// Level and source are plain ints so that a test can also pass values outside the enums, such as
// level 9 or source 2.
LogEntry entry(std::int64_t time, int level = 3, int source = 1, std::string message = "line") {
  return LogEntry(static_cast<LogEntry::Source>(source), static_cast<LogEntry::Level>(level),
                  "logger", "Render thread", std::move(message), time);
}

class LogWindowTest : public ::testing::Test {
 protected:
  // The order of these members matters: the browser is built on the handler, and the window on the
  // browser's sender.
  ClientHandler handler_{nullptr, kLogPage, RootWindowKind::Log};
  HeadlessBrowser browser_{handler_, kLogPage};
  LogWindow window_{browser_.sender(), 7};
};

TEST_F(LogWindowTest, ABatchIsOneMessageOfTheTokenAndOneListPerEntry) {
  // Times are ticks, 10'000 to a millisecond, and are sent as text in whole milliseconds: 9'999
  // ticks give "0" and -10'000 give "-1".
  window_.OnLogEntries({entry(16'000'000'000'000'000), entry(9'999, 0, 0), entry(-10'000, 9, 2)});
  const auto sent = browser_.sentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "game_instance_log");
  ASSERT_EQ(sent[0].args.size(), 4u);
  EXPECT_EQ(sent[0].arg(0), Value(7));
  EXPECT_EQ(sent[0].arg(1), Value(ListValue{"1600000000000", "Game", "Info", "Render thread",
                                            "line", "logger"}));
  EXPECT_EQ(sent[0].arg(2), Value(ListValue{"0", "Launcher", "Fatal", "Render thread", "line",
                                            "logger"}));
  EXPECT_EQ(sent[0].arg(3), Value(ListValue{"-1", "INVALID", "INVALID", "Render thread", "line",
                                            "logger"}));
}

TEST_F(LogWindowTest, AnEmptyBatchSendsNothing) {
  window_.OnLogEntries({});
  EXPECT_TRUE(browser_.sentMessages().empty());
}

TEST_F(LogWindowTest, BatchesFromTheGamesThreadArriveInOrder) {
  constexpr int kBatches = 10'000;
  std::thread game([&] {
    // Batch i is stamped i milliseconds, so its time text is its own number and shows the order
    // below.
    for (int i = 0; i < kBatches; ++i) window_.OnLogEntries({entry(i * 10'000)});
  });
  game.join();
  ASSERT_TRUE(browser_.waitForMessages(kBatches, std::chrono::seconds(30)));
  const auto sent = browser_.sentMessages();
  for (int i = 0; i < kBatches; ++i) {
    ASSERT_EQ(sent[i].arg(1).get<ListValue>()[0], Value(std::to_string(i))) << "batch " << i;
  }
}

TEST_F(LogWindowTest, BatchesAfterThePageClosedAreDropped) {
  browser_.close(true);
  std::thread game([&] { window_.OnLogEntries({entry(0)}); });
  game.join();
  EXPECT_TRUE(browser_.sentMessages().empty());
}

// The log page's address names its game and, escaped, the folder "Open log folder" shows.
TEST(LogPageUrlTest, TheFolderTravelsEscapedInTheAddress) {
  // Slashes stay, while a space, `&`, `=`, `#` and each non-ASCII byte are escaped; a bare `&` or
  // `#` would cut the folder short. An empty folder leaves out `logs` altogether.
  const std::pair<std::string, std::string> cases[] = {
      {"", "varnok://launcher/log.html?token=4"},
      {"/home/ann/.quill", "varnok://launcher/log.html?token=4&logs=/home/ann/.quill"},
      {"/home/ann/My Games&x=1#y", "varnok://launcher/log.html?token=4&logs=/home/ann/My%20Games%26x%3D1%23y"},
      {"/home/\xC3\xA5sa", "varnok://launcher/log.html?token=4&logs=/home/%C3%A5sa"},
  };
  for (const auto& [folder, url] : cases) {
    EXPECT_EQ(RootWindowManager::LogPageUrl(4, folder), url) << folder;
  }
}

TEST(LogEntryTest, TextAndLauncherEntries) {
  const LogEntry crash(LogEntry::Source::Launcher, LogEntry::Level::Fatal, "monitor",
                       "Process Monitor", "Process crashed with exit code 1", 0);
  EXPECT_EQ(crash.toString(), "Launcher/monitor (Process Monitor) Fatal Process crashed with exit code 1");
  const LogEntry own(LogEntry::Level::Warn, "Preparing");
  EXPECT_EQ(own.toString(), "Launcher/launcher (main) Warn Preparing");
  // The short constructor stamps the current time in ticks since 1970; a count in milliseconds
  // would be far below this bound.
  EXPECT_GT(own.time, 16'000'000'000'000'000);
}

}  // namespace
}  // namespace client

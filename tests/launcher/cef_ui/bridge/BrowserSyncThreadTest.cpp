/*
 * Loads the sync from four writer threads at once while the test's own thread serves as the UI
 * thread inside runUntil. The messages are counted only after the writers are joined and the queue
 * is drained.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/BrowserSync.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/quillmere_java/Users.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"

namespace {

using browser::ProcessMessage;
using ui::BrowserSync;

// Writers on several threads change a model and queue answers while the UI thread sends: every
// answer arrives once, and the last message carries the last value.
TEST(BrowserSyncThreadTest, WritersOnManyThreadsAreAllHeard) {
  model::registerModelTypes();
  browser::UiThread::bind();
  std::vector<ProcessMessage> sent;  // UI thread only
  BrowserSync::start([&]() -> BrowserSync::Sender {
    return [&](ProcessMessage m) { sent.push_back(std::move(m)); };
  });
  constexpr int kThreads = 4;
  constexpr int kWrites = 200;
  std::atomic<int> done{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        model::quillmere_java::Users::WriteAccess().get().selectedUserId =
            std::to_string(t) + "-" + std::to_string(i);
        BrowserSync::ensureRunning();
        // This sender may run on a writer thread, so it posts a copy of the message to the UI
        // thread: the vector has no lock.
        BrowserSync::queueDependentMessage(
            [&](ProcessMessage m) { browser::UiThread::post([&, m] { sent.push_back(m); }); },
            {"MethodResult", {}});
      }
      ++done;
    });
  }
  ASSERT_TRUE(runUntil([&] { return done == kThreads; }));
  for (auto& writer : writers) writer.join();
  // With all writers joined, no write can follow this last round.
  BrowserSync::ensureRunning();
  drainUiThread();
  BrowserSync::shutdown();

  int answers = 0;
  std::string lastUsers;
  for (const auto& m : sent) {
    if (m.name == "MethodResult") ++answers;
    // A later users section overwrites an earlier one, leaving the last value sent.
    for (std::size_t i = 0; i + 1 < m.args.size(); i += 2) {
      if (m.args[i].get<std::string>() == "users") lastUsers = m.args[i + 1].get<std::string>();
    }
  }
  EXPECT_EQ(answers, kThreads * kWrites);
  // Which thread wrote last is not known beforehand, so the model is asked. The quotes in the
  // search keep "1-19" from matching inside "1-199".
  const std::string last = model::quillmere_java::Users::WriteAccess().peek().selectedUserId;
  EXPECT_NE(lastUsers.find("\"" + last + "\""), std::string::npos) << lastUsers;
}

}  // namespace

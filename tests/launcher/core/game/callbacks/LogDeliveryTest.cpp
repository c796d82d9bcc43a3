/*
 * Checks which log lines a window receives, in which order and in how many batches, as windows are
 * attached, replaced or removed. Lines are added straight to the callbacks, and a worker passes
 * them to the attached window. Each test therefore waits on the window for a total count before it
 * compares. Line texts carry their number, so a lost, repeated or reordered line shows up in the
 * comparison.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "launcher/core/game/GameCallbacks.h"
#include "tests/launcher/core/game/callbacks/GameCallbacksTestSupport.h"

namespace {

using quillmere_java::GameCallbacks;

class LogDeliveryTest : public testsupport::GameCallbacksTestBase {
 protected:
  void addLines(GameCallbacks& callbacks, int from, int to) {
    for (int i = from; i < to; ++i)
      callbacks.AddLogEntry(LogEntry(LogEntry::Level::Info, "line " + std::to_string(i)));
  }

  static std::vector<std::string> messages(const std::vector<LogEntry>& entries) {
    std::vector<std::string> texts;
    for (const LogEntry& entry : entries)
      texts.push_back(entry.message);
    return texts;
  }

  // Attaches a window and waits for its first batch of at least `count` entries.
  std::vector<LogEntry> attachAndTakeFirstBatch(GameCallbacks& callbacks, std::size_t count) {
    consumer_ = std::make_shared<testsupport::RecordingConsumer>();
    callbacks.SetLogConsumer(consumer_);
    // ASSERT needs a function that returns void, so a timeout is only recorded here and the empty
    // case is handled below. The wait counts entries over all batches, not just the first.
    EXPECT_TRUE(consumer_->waitForEntries(count));
    const auto batches = consumer_->batches();
    return batches.empty() ? std::vector<LogEntry>() : batches.front();
  }

  // Builds the texts addLines produces for the same range, so both must keep the same wording.
  static std::vector<std::string> lines(int from, int to) {
    std::vector<std::string> texts;
    for (int i = from; i < to; ++i)
      texts.push_back("line " + std::to_string(i));
    return texts;
  }

  // Kept in the fixture so that a test can go on reading the window after its first batch.
  std::shared_ptr<testsupport::RecordingConsumer> consumer_;
};

TEST_F(LogDeliveryTest, WindowAttachedLateGetsEarlierLinesInItsFirstBatchInOrder) {
  auto callbacks = makeCallbacks(filesystem_);
  addLines(*callbacks, 0, 300);
  EXPECT_EQ(messages(attachAndTakeFirstBatch(*callbacks, 300)), lines(0, 300));
  // Later lines come by themselves, on the log worker.
  addLines(*callbacks, 300, 310);
  // The count is the total since the window was attached: 300 from the first batch and 10 new
  // ones.
  ASSERT_TRUE(consumer_->waitForEntries(310));
  EXPECT_EQ(messages(consumer_->entries()), lines(0, 310));
  // Every game line is also a record of the launcher's log.
  EXPECT_TRUE(log_.contains("Launcher/launcher (main) Info line 299"));
}

TEST_F(LogDeliveryTest, WithoutAWindowTheEndKeepsTheNewestEntries) {
  auto callbacks = makeCallbacks(filesystem_);
  auto process = std::make_shared<testsupport::ScriptedProcess>();
  callbacks->Start(process, end_.callback());
  addLines(*callbacks, 0, 12000);
  // The end adds a line of its own and trims the backlog to kKeptEntries, so the window must be
  // attached after it to see the exact size.
  process->end(0);
  const std::vector<LogEntry> first =
      attachAndTakeFirstBatch(*callbacks, GameCallbacks::kKeptEntries);
  ASSERT_EQ(first.size(), GameCallbacks::kKeptEntries);
  // The 12000 lines and the end's line: the oldest 2001 are gone.
  EXPECT_EQ(first.front().message, "line 2001");
  // The end's line is the newest entry, so trimming must not remove it.
  EXPECT_EQ(first.back().toString(),
            "Launcher/monitor (Process Monitor) Info Process ended with exit code 0");
}

// No end is reported here, so the exact trim of a finished game doesn't apply and only a range can
// be checked.
TEST_F(LogDeliveryTest, WithoutAWindowARunningGameKeepsItsEntriesBounded) {
  auto callbacks = makeCallbacks(filesystem_);
  addLines(*callbacks, 0, 50000);
  // The number of kept entries isn't fixed, so the wait asks for one. The whole backlog comes in a
  // single batch.
  const std::vector<LogEntry> first = attachAndTakeFirstBatch(*callbacks, 1);
  // Old entries may pile up to twice the kept number before they are dropped, but dropping never
  // goes below that number.
  EXPECT_LE(first.size(), 2 * GameCallbacks::kKeptEntries);
  EXPECT_GE(first.size(), GameCallbacks::kKeptEntries);
  EXPECT_EQ(first.back().message, "line 49999");
}

TEST_F(LogDeliveryTest, EveryWindowGetsTheRunFromItsFirstLine) {
  auto callbacks = makeCallbacks(filesystem_);
  auto first = std::make_shared<testsupport::RecordingConsumer>();
  callbacks->SetLogConsumer(first);
  addLines(*callbacks, 0, 5);
  ASSERT_TRUE(first->waitForEntries(5));
  callbacks->ClearLogConsumer();
  // These lines arrive while no window is attached and must be kept for the next one.
  addLines(*callbacks, 5, 9);
  auto second = std::make_shared<testsupport::RecordingConsumer>();
  callbacks->SetLogConsumer(second);
  ASSERT_TRUE(second->waitForEntries(9));
  EXPECT_EQ(messages(second->batches().front()), lines(0, 9));
  EXPECT_EQ(messages(first->entries()), lines(0, 5));
  // The second window's worker runs as the first one's did.
  addLines(*callbacks, 9, 11);
  ASSERT_TRUE(second->waitForEntries(11));
  EXPECT_EQ(messages(second->entries()), lines(0, 11));
}

TEST_F(LogDeliveryTest, ReplacedWindowGetsNoMoreAndTheNewOneGoesOn) {
  auto callbacks = makeCallbacks(filesystem_);
  auto first = std::make_shared<testsupport::RecordingConsumer>();
  auto second = std::make_shared<testsupport::RecordingConsumer>();
  callbacks->SetLogConsumer(first);
  addLines(*callbacks, 0, 3);
  ASSERT_TRUE(first->waitForEntries(3));
  // Replaces the window directly, without clearing the old one first.
  callbacks->SetLogConsumer(second);
  addLines(*callbacks, 3, 6);
  ASSERT_TRUE(second->waitForEntries(6));
  EXPECT_EQ(messages(first->entries()), lines(0, 3));
  EXPECT_EQ(messages(second->entries()), lines(0, 6));
}

// An open window of a quiet game costs nothing: its worker sleeps until a line comes.
TEST_F(LogDeliveryTest, AQuietGameDeliversNothing) {
  auto callbacks = makeCallbacks(filesystem_);
  addLines(*callbacks, 0, 2);
  consumer_ = std::make_shared<testsupport::RecordingConsumer>();
  callbacks->SetLogConsumer(consumer_);
  ASSERT_TRUE(consumer_->waitForEntries(2));
  // Taken once both lines have come, so a later growth can only be a delivery without a new line.
  const std::size_t before = consumer_->batches().size();
  // Gives a worker that wakes on a timer the chance to deliver something.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(consumer_->batches().size(), before) << "deliveries while nothing was written";
  addLines(*callbacks, 2, 3);
  ASSERT_TRUE(consumer_->waitForEntries(3));
  // A wake-up without lines must not reach the window as an empty batch.
  for (const auto& batch : consumer_->batches())
    EXPECT_FALSE(batch.empty());
}

}  // namespace

/*
 * Checks how the progress contexts turn committed stages, attached files' byte counts and directly
 * set values into entries of the downloads model, and how a failing timer reaches a launch's
 * record. Published subscribes to the model and keeps a copy of what each write left under the one
 * entry the tests use, so a test compares a list of snapshots. Contexts built with an interval of
 * 100000 write through stopReporting on the test's own thread. The tick test uses an interval of 5
 * and lets the fixture's event thread write while it waits on a condition variable.
 */
#include "launcher/core/game/DownloadProgressContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/core/game/Downloadable.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/model/GameInstances.h"

namespace quillmere_java {
namespace {

using namespace std::chrono_literals;

// Every write of the downloads model's entry "game0", as the page would see it.
class Published {
 public:
  Published()
      : subscription_(model::DownloadQueue::subscribe(
            [this](const model::DownloadQueue& queue) {
              // A write that leaves the pool without this entry is skipped, so clearing the pool
              // adds no snapshot.
              const auto entry = queue.pool.find("game0");
              if (entry == queue.pool.end())
                return;
              std::lock_guard<std::mutex> held(mutex_);
              entries_.push_back(entry->second);
              changed_.notify_all();
            },
            false)) {
    // The model is reached through static access and outlives a single test, so an entry left by
    // an earlier one is dropped before counting starts.
    model::DownloadQueue::WriteAccess access;
    access.get().pool.clear();
  }
  // Returns a copy made under the lock, because the event thread may append while the caller still
  // reads.
  std::vector<model::DownloadQueueEntry> entries() {
    std::lock_guard<std::mutex> held(mutex_);
    return entries_;
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> held(mutex_);
    // Returns at once if enough snapshots are already there, so a write that came before the call
    // is not missed. The 20 seconds only bound a failing run.
    return changed_.wait_for(held, 20s, [&] { return entries_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<model::DownloadQueueEntry> entries_;
  // Declared last so that the callback finds the mutex, condition variable and vector already
  // built, and so that the subscription is destroyed before them.
  model::Subscription subscription_;
};

class ProgressContextTest : public ::testing::Test {
 protected:
  ProgressContextTest() { events_->start(); }
  ~ProgressContextTest() override { events_->stop(); }
  std::shared_ptr<EventThread> events_ = EventThread::create();
};

TEST_F(ProgressContextTest, PrepareItemsEachPublishTheirShare) {
  Published published;
  // The four items share a width of 0.1 that starts at 0.0, so each commit adds 0.1 / 4 = 0.025.
  auto context = std::make_shared<PrepareProgressContext>(100000, events_, nullptr, 0.0, 0.1, "game0", 4);
  for (int i = 0; i < 4; ++i) {
    context->commitStage();
    context->stopReporting();  // publishes now, on this thread
  }
  const auto entries = published.entries();
  ASSERT_EQ(entries.size(), 4u);
  const double expected[] = {0.025, 0.05, 0.075, 0.1};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(entries[i].progress, expected[i]);
    EXPECT_EQ(entries[i].state, model::DownloadState::Preparing);
  }
  EXPECT_FALSE(context->hasFailed());
}

TEST_F(ProgressContextTest, DownloadShowsTheAttachedFilesBytes) {
  Published published;
  auto file = std::make_shared<Downloadable>("http://127.0.0.1:1/f", varnok::filesystem::path("/x/f"),
                                             "f", 1000, std::nullopt, true);
  // The size is set by hand, so no transfer is needed: 250 of the context's 1000 bytes give 0.25.
  file->localSizeCell() = 250;
  auto context = std::make_shared<DownloadProgressContext>(100000, events_, nullptr, 0.0, 1.0, "game0", 1000);
  context->attach(file);
  context->stopReporting();
  ASSERT_EQ(published.entries().size(), 1u);
  const auto entry = published.entries().front();
  EXPECT_DOUBLE_EQ(entry.progress, 0.25);
  EXPECT_EQ(entry.currentBytes, "250");
  EXPECT_EQ(entry.totalBytes, "1000");
  EXPECT_EQ(entry.state, model::DownloadState::Downloading);

  // Within the same thousandth nothing is written again.
  file->localSizeCell() = 250;
  context->stopReporting();
  EXPECT_EQ(published.entries().size(), 1u);
  // A finished file's share stays committed; a file that is gone counts as nothing.
  file->localSizeCell() = 500;
  // Commits the 500 bytes present at this moment. With the file released, the next write adds
  // nothing for it, and 500 / 1000 stays at 0.5.
  context->commitStage();
  file.reset();
  context->stopReporting();
  ASSERT_EQ(published.entries().size(), 2u);
  EXPECT_DOUBLE_EQ(published.entries().back().progress, 0.5);
}

TEST_F(ProgressContextTest, TicksPublishAndStopEndsThem) {
  Published published;
  // The stage starts at 0.7 and is 0.2 wide, so a progress of 0.5 shows as 0.7 + 0.5 * 0.2 = 0.8.
  auto context = std::make_shared<JREInstallerProgressContext>(5, events_, nullptr, 0.7, 0.2, "game0");
  context->setProgress(0.5, 10, 20);
  context->startReporting();
  ASSERT_TRUE(published.waitFor(1));  // the first tick comes at once
  EXPECT_DOUBLE_EQ(published.entries().front().progress, 0.8);
  EXPECT_EQ(published.entries().front().currentBytes, "10");
  context->setProgress(1.0, 20, 20);
  ASSERT_TRUE(published.waitFor(2));
  context->stopReporting();
  EXPECT_FALSE(context->hasFailed());
  // Counted after stopReporting, which may itself write. The value set next would move the total
  // from 0.9 back to 0.7, so a tick still running would show up as a further snapshot.
  const std::size_t after = published.entries().size();
  context->setProgress(0.0, 0, 20);
  std::this_thread::sleep_for(50ms);  // ten intervals: a tick that still ran would publish
  EXPECT_EQ(published.entries().size(), after);

  // A context released with a tick pending: the tick finds nothing.
  auto gone = std::make_shared<JREInstallerProgressContext>(5, events_, nullptr, 0.0, 1.0, "game0");
  gone->setProgress(0.3, 1, 2);
  gone->startReporting();
  // Drops the test's only reference. There is nothing to compare afterwards: the sleep gives the
  // pending tick time to run, and the test passes if that does no harm.
  gone.reset();
  std::this_thread::sleep_for(20ms);
}

// A stage's context whose timer expiries the test hands in.
class HandTickedContext : public PrepareProgressContext {
 public:
  using PrepareProgressContext::PrepareProgressContext;
  using ProgressContext::tick;
};

TEST_F(ProgressContextTest, AFailingTimerEndsTheLaunchThroughTheCallbacks) {
  constexpr std::uint32_t kInstance = 41;
  {
    // The block ends this access before the context runs, so the record is complete and released
    // by the time the callbacks change it.
    model::GameInstances::WriteAccess access;
    access.get().instances.clear();
    model::GameInstance record;
    record.id = kInstance;
    record.state = model::GameInstanceState::Downloading;
    access.get().instances.push_back(record);
  }
  varnok::filesystem::posix_filesystem filesystem;
  // The callbacks are tied to the record by its id, which is how a failure inside the context
  // finds the right launch.
  auto callbacks = std::make_shared<GameCallbacks>(kInstance, filesystem, "1.0", nullptr);
  auto context = std::make_shared<HandTickedContext>(100000, events_, callbacks, 0.0, 0.1, "game0", 1);

  context->tick(asio::error::operation_aborted);  // a cancelled wait is no failure
  EXPECT_FALSE(context->hasFailed());
  {
    model::GameInstances::WriteAccess access;
    EXPECT_EQ(access.peek().findById(kInstance)->state, model::GameInstanceState::Downloading);
  }

  // An error other than cancellation marks the context as failed and, through the callbacks, moves
  // the record from Downloading to LaunchFailed with a single error.
  context->tick(std::make_error_code(std::errc::io_error));
  EXPECT_TRUE(context->hasFailed());
  model::GameInstances::WriteAccess access;
  // The reference points into the model, so the access above has to live until the last check.
  const model::GameInstance& failed = *access.peek().findById(kInstance);
  EXPECT_EQ(failed.state, model::GameInstanceState::LaunchFailed);
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0].error, model::LaunchErrors::INTERNAL_ERROR);
  ASSERT_TRUE(failed.errors[0].details);
  EXPECT_NE(failed.errors[0].details->find("Performing progress callback"), std::string::npos);
}

}  // namespace
}  // namespace quillmere_java

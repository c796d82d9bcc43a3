#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/src/logging/LogSystem.h"
#include "common/src/threading/EventThread.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kTimeout = 30s;

// Posts `work` and tells whether it ran within the timeout.
::testing::AssertionResult runsOn(
    EventThread& thread,
    std::function<void()> work = [] {}) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  asio::post(thread.ioContext, [work = std::move(work), done] {
    work();
    done->set_value();
  });
  if (future.wait_for(kTimeout) == std::future_status::ready)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "posted work did not run within " << kTimeout.count() << " s";
}

TEST(EventThreadTest, StartRunsPostedWorkOnTheNamedWorker) {
  auto thread = EventThread::create();
  thread->start();
  std::thread::id first;
  ASSERT_TRUE(runsOn(*thread, [&first] { first = std::this_thread::get_id(); }));
  thread->start();  // a second start changes nothing
  std::string name;
  bool onWorker = false;
  std::thread::id second;
  ASSERT_TRUE(runsOn(*thread, [&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    name = buffer;
    onWorker = thread->isCurrentThread();
    second = std::this_thread::get_id();
  }));
  EXPECT_EQ(name, "EventThread::wo");  // "EventThread::worker_thread" cut to 15 bytes
  EXPECT_TRUE(onWorker);
  EXPECT_EQ(first, second) << "the second start replaced the worker";
  EXPECT_FALSE(thread->isCurrentThread());
  thread->stop();
}

TEST(EventThreadTest, StopOnANeverStartedThreadDoesNothing) {
  auto thread = EventThread::create();
  thread->stop();
  thread->start();
  EXPECT_TRUE(runsOn(*thread));
  thread->stop();
  thread->stop();
}

TEST(EventThreadTest, WorkPostedWhileStoppedRunsAfterTheNextStart) {
  auto thread = EventThread::create();
  thread->start();
  ASSERT_TRUE(runsOn(*thread));
  thread->stop();
  std::atomic<bool> ran{false};
  asio::post(thread->ioContext, [&ran] { ran = true; });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ran) << "a stopped event thread ran work";
  thread->start();
  ASSERT_TRUE(runsOn(*thread));  // handlers run in order: the earlier one has run by now
  EXPECT_TRUE(ran);
  thread->stop();
}

TEST(EventThreadTest, TimerDueWhileStoppedFiresAfterTheNextStart) {
  auto thread = EventThread::create();
  thread->start();
  asio::steady_timer timer(thread->ioContext);
  std::promise<void> fired;
  auto firedFuture = fired.get_future();
  std::promise<void> armed;
  auto armedFuture = armed.get_future();
  // The handler that arms the timer holds the worker until stop() has stopped the context, so
  // the timer cannot fire before the stop, however slow the machine is.
  asio::post(thread->ioContext, [&] {
    timer.expires_after(1ms);
    timer.async_wait([&fired](const std::error_code& error) {
      if (!error)
        fired.set_value();
    });
    armed.set_value();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!thread->ioContext.stopped() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  });
  ASSERT_EQ(armedFuture.wait_for(kTimeout), std::future_status::ready);
  thread->stop();
  std::this_thread::sleep_for(20ms);  // the timer falls due while stopped
  EXPECT_EQ(firedFuture.wait_for(0s), std::future_status::timeout);
  thread->start();
  EXPECT_EQ(firedFuture.wait_for(kTimeout), std::future_status::ready);
  thread->stop();
}

TEST(EventThreadTest, IdleThreadKeepsWaitingForWork) {
  auto thread = EventThread::create();
  thread->start();
  std::this_thread::sleep_for(50ms);  // nothing posted: the worker must not end
  EXPECT_TRUE(runsOn(*thread));
  thread->stop();
}

TEST(EventThreadTest, ThrowingHandlerIsReportedAndLaterWorkStillRuns) {
  logging::resetForTesting();
  std::vector<std::string> records;
  std::mutex mutex;
  installLogSink([&](std::string_view record) {
    std::lock_guard lock(mutex);
    records.emplace_back(record);
  });
  auto thread = EventThread::create();
  thread->start();
  asio::post(thread->ioContext, [] { throw std::runtime_error("handler broke"); });
  EXPECT_TRUE(runsOn(*thread));
  thread->stop();
  logging::resetForTesting();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("Event thread handler threw: handler broke"), std::string::npos);
}

// Set when destroyed, with the thread that destroyed it.
struct DestructionProbe {
  std::promise<std::thread::id>* destroyedOn;
  ~DestructionProbe() { destroyedOn->set_value(std::this_thread::get_id()); }
};

TEST(EventThreadTest, DestroyedOnItsOwnWorkerWithoutDeadlockOrCrash) {
  std::promise<std::thread::id> destroyedOn;
  auto destroyedFuture = destroyedOn.get_future();
  std::promise<void> ownerGone;
  std::promise<std::thread::id> workerId;
  auto workerFuture = workerId.get_future();
  auto thread = EventThread::create();
  thread->start();
  // An owner stops the context directly and lets go: the worker then holds the last
  // reference, and the destructor runs on the worker itself.
  asio::post(thread->ioContext, [context = &thread->ioContext, gone = ownerGone.get_future(),
                                 &destroyedOn, &workerId]() mutable {
    workerId.set_value(std::this_thread::get_id());
    gone.wait();
    // Never runs: destroyed with the context, inside ~EventThread.
    asio::post(*context, [probe = std::make_shared<DestructionProbe>(&destroyedOn)] {});
    context->stop();
  });
  // Once the handler runs, the worker holds its reference.
  ASSERT_EQ(workerFuture.wait_for(kTimeout), std::future_status::ready);
  thread.reset();
  ownerGone.set_value();
  ASSERT_EQ(destroyedFuture.wait_for(kTimeout), std::future_status::ready)
      << "the event thread was never destroyed";
  EXPECT_EQ(destroyedFuture.get(), workerFuture.get());
}

TEST(EventThreadTest, RestartAfterTheContextWasStoppedDirectly) {
  auto thread = EventThread::create();
  thread->start();
  ASSERT_TRUE(runsOn(*thread));
  thread->ioContext.stop();
  thread->start();
  EXPECT_TRUE(runsOn(*thread));
  thread->stop();
}

}  // namespace

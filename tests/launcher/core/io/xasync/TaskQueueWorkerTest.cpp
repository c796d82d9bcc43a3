/*
 * Takes TaskQueueWorker through its life: queueing before the start, running work and completions
 * on its own thread, and shutting down from outside, from inside a completion, or not at all. The
 * tests submit bare callbacks or start calls on blocks from createTask, and learn what happened on
 * the worker thread through promises. Two process-wide counts show leaks: live CountedData
 * objects, compared with fixed numbers, and open queue handles, compared with a baseline. A test
 * that left data alive would therefore upset the counts in later tests.
 */
#include "launcher/core/io/xasync/TaskQueueWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "launcher/xal/XAsyncOperation.h"
#include "tests/launcher/core/io/LogRecorder.h"

namespace {

using io::xasync::TaskQueueWorker;
using namespace std::chrono_literals;

// An upper bound for waits that normally end at once, so a generous value costs a passing run
// nothing.
constexpr auto kPatience = 20s;

// Per-call data that counts how many of its kind are alive.
struct CountedData {
  // Atomic because data is made on the test thread but may be destroyed on the worker's, after its
  // completion has run there.
  static inline std::atomic<int> alive{0};
  CountedData() { ++alive; }
  ~CountedData() { --alive; }
};

// What a completion callback saw, carried by value through a promise to the test thread.
struct Completion {
  HRESULT status = E_PENDING;
  std::thread::id thread;
};

// A library call that runs until it is completed or cancelled.
xal::detail::OperationHandle startPendingCall(const std::shared_ptr<XAsyncBlock>& block) {
  HRESULT result = S_OK;
  auto operation = xal::detail::beginAsync(block.get(), nullptr, nullptr, result);
  EXPECT_EQ(result, S_OK);
  return operation;
}

// Learns the thread's id by running a Work callback on it, so a return also proves that the thread
// is up. Some tests call it for that effect alone.
std::thread::id workerThreadOf(TaskQueueWorker& worker) {
  std::promise<std::thread::id> seen;
  // The callback is a plain function pointer, so the lambda captures nothing and the promise
  // travels as the context pointer. The promise lives on this stack frame; get() below blocks
  // until the value is set, even after a timed-out wait, so the frame is still there when the
  // callback runs.
  auto submitted = XTaskQueueSubmitCallback(
      worker.getQueue(), XTaskQueuePort::Work, &seen, [](void* context, bool) {
        static_cast<std::promise<std::thread::id>*>(context)->set_value(std::this_thread::get_id());
      });
  EXPECT_EQ(submitted, S_OK);
  auto future = seen.get_future();
  EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
  return future.get();
}

// Waits until every queue handle made since `baseline` was taken is closed again.
bool handlesCloseTo(int baseline) {
  // Polls because a detached thread closes its handle without telling anyone.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (xal::openQueueHandlesForTesting() != baseline) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(TaskQueueWorkerTest, CallInFlightAtShutdownIsCancelledOnTheWorkerThread) {
  const int baseline = xal::openQueueHandlesForTesting();
  auto worker = std::make_shared<TaskQueueWorker>();
  worker->start();
  const std::thread::id workerThread = workerThreadOf(*worker);

  std::promise<Completion> completed;
  auto block = worker->createTask<CountedData>(
      std::make_unique<CountedData>(), [&completed](XAsyncBlock* block, CountedData&) {
        completed.set_value({XAsyncGetStatus(block, false), std::this_thread::get_id()});
      });
  auto call = startPendingCall(block);
  // Drops the test's own reference: the count of 1 below shows that the data does not depend on
  // the caller keeping the block.
  block.reset();
  EXPECT_EQ(CountedData::alive.load(), 1);

  worker->shutdown();

  auto result = completed.get_future();
  // A wait of zero: the completion must have run before shutdown() returned. The assertion also
  // keeps get() from blocking forever if it did not.
  ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
  const Completion completion = result.get();
  EXPECT_EQ(completion.status, E_ABORT);
  EXPECT_EQ(completion.thread, workerThread);
  EXPECT_EQ(CountedData::alive.load(), 0);
  EXPECT_EQ(worker->getQueue(), nullptr);
  worker.reset();
  EXPECT_EQ(xal::openQueueHandlesForTesting(), baseline);
}

TEST(TaskQueueWorkerTest, ContextsOfCallsThatNeverCompletedAreDeletedByShutdown) {
  auto worker = std::make_shared<TaskQueueWorker>();
  worker->start();
  // Blocks made for calls that never started: nothing completes them.
  auto first = worker->createTask<CountedData>(std::make_unique<CountedData>(), nullptr);
  // The test keeps both blocks past the shutdown, so their context must be cleared as well as
  // deleted, or they would point to freed data.
  auto second = worker->createTask<CountedData>(std::make_unique<CountedData>(), nullptr);
  EXPECT_EQ(CountedData::alive.load(), 2);
  worker->shutdown();
  EXPECT_EQ(CountedData::alive.load(), 0);
  EXPECT_EQ(first->context, nullptr);
  EXPECT_EQ(second->context, nullptr);
}

TEST(TaskQueueWorkerTest, ShutdownFromACompletionOnTheWorkerThreadDetaches) {
  const int baseline = xal::openQueueHandlesForTesting();
  auto worker = std::make_shared<TaskQueueWorker>();
  worker->start();
  std::promise<void> shutDown;
  // The callback takes the worker by reference. A copied shared_ptr would make the worker's task
  // own the worker, a cycle that keeps both alive. Shutdown here runs on the very thread it ends,
  // and a thread cannot join itself.
  auto block = worker->createTask<CountedData>(
      std::make_unique<CountedData>(), [&](XAsyncBlock*, CountedData&) {
        worker->shutdown();
        shutDown.set_value();
      });
  auto call = startPendingCall(block);
  block.reset();
  xal::detail::completeAsync(call, S_OK);

  auto done = shutDown.get_future();
  // Ready only after shutdown() has returned inside the callback, so the queue check that follows
  // cannot run too early.
  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(worker->getQueue(), nullptr);
  // The detached thread closes its own handle once the termination it waits for has run; by
  // then the task whose completion shut the worker down is gone too.
  EXPECT_TRUE(handlesCloseTo(baseline));
  EXPECT_EQ(CountedData::alive.load(), 0);
  worker.reset();
}

TEST(TaskQueueWorkerTest, StartsOnlyOnceAndHasNoQueueAfterShutdown) {
  auto worker = std::make_shared<TaskQueueWorker>();
  // The queue exists from construction, before a thread serves it, so callbacks can be queued
  // ahead of start().
  EXPECT_NE(worker->getQueue(), nullptr);
  worker->start();
  EXPECT_THROW(worker->start(), std::future_error);
  worker->shutdown();
  EXPECT_EQ(worker->getQueue(), nullptr);
}

TEST(TaskQueueWorkerTest, NeedsSharedOwnership) {
  // No shared_ptr owns this object, so asking for shared ownership of itself throws
  // std::bad_weak_ptr. The data handed to createTask must still be freed while the exception
  // unwinds, hence the count of 0.
  TaskQueueWorker worker;
  EXPECT_THROW(worker.start(), std::bad_weak_ptr);
  EXPECT_THROW(worker.createTask<CountedData>(std::make_unique<CountedData>(), nullptr),
               std::bad_weak_ptr);
  EXPECT_EQ(CountedData::alive.load(), 0);
}

TEST(TaskQueueWorkerTest, WorkItemsRunBeforeCompletionsOfTheSameRound) {
  auto worker = std::make_shared<TaskQueueWorker>();
  struct Order {
    std::mutex mutex;
    std::string ran;
    std::promise<void> both;
  } order;
  auto record = [](void* context, char port) {
    auto* o = static_cast<Order*>(context);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->ran += port;
    // Fulfils the promise on the second item, once both letters are in; a second set_value would
    // throw.
    if (o->ran.size() == 2)
      o->both.set_value();
  };
  // A lambda must capture nothing to become a plain callback, but it may use a static variable, so
  // the two callbacks below reach record through this pointer.
  static decltype(record)* recordFn = nullptr;
  recordFn = &record;
  // Queued before the thread starts, the completion first: one round takes both.
  ASSERT_EQ(XTaskQueueSubmitCallback(worker->getQueue(), XTaskQueuePort::Completion, &order,
                                     [](void* c, bool) { (*recordFn)(c, 'c'); }),
            S_OK);
  ASSERT_EQ(XTaskQueueSubmitCallback(worker->getQueue(), XTaskQueuePort::Work, &order,
                                     [](void* c, bool) { (*recordFn)(c, 'w'); }),
            S_OK);
  worker->start();
  ASSERT_EQ(order.both.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(order.ran, "wc");
  worker->shutdown();
}

// With nothing queued the thread sleeps until work comes, instead of waking to look.
TEST(TaskQueueWorkerTest, AnIdleWorkerSleepsUntilWorkComes) {
  auto worker = std::make_shared<TaskQueueWorker>();
  worker->start();
  workerThreadOf(*worker);
  std::this_thread::sleep_for(200ms);  // the round of that item ends
  // A thread that woke up to look for work would raise this number during the half second that
  // follows.
  const std::uint64_t idle = worker->roundsForTesting();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(worker->roundsForTesting(), idle) << "the idle thread woke";
  workerThreadOf(*worker);
  EXPECT_GT(worker->roundsForTesting(), idle) << "work woke it";
  worker->shutdown();
}

TEST(TaskQueueWorkerTest, RemovingAnUnknownBlockChangesNothing) {
  auto worker = std::make_shared<TaskQueueWorker>();
  auto known = worker->createTask<CountedData>(std::make_unique<CountedData>(), nullptr);
  // Made without createTask, so the worker has no task for it, and removing it must leave the
  // known task's context in place.
  auto stranger = worker->newAsyncBlock();
  worker->removeTask(stranger);
  EXPECT_NE(known->context, nullptr);
  worker->removeTask(known);
  EXPECT_EQ(known->context, nullptr);
  EXPECT_EQ(CountedData::alive.load(), 0);
}

TEST(TaskQueueWorkerTest, DestroyedWithoutShutdownStopsItsThreadWithAWarning) {
  LogRecorder log;
  const int baseline = xal::openQueueHandlesForTesting();
  {
    // Declared after the recorder, so the warning given when the last reference goes is still
    // recorded.
    auto worker = std::make_shared<TaskQueueWorker>();
    worker->start();
    workerThreadOf(*worker);
  }
  // The thread may hold the last reference for the rest of its round, so the worker can end on
  // its own thread: wait until both handles are closed.
  EXPECT_TRUE(handlesCloseTo(baseline));
  bool warned = false;
  for (const auto& record : log.records())
    warned |= record.find("[Warning") == 0 && record.find("without shutdown") != std::string::npos;
  EXPECT_TRUE(warned);
}

}  // namespace

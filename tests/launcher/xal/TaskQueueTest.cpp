/*
 * Drives the task queue and its async blocks by hand. Both ports use manual dispatch, so a
 * callback waits until a test dispatches it, which makes the moments between start, completion and
 * callback visible. A typical test begins an operation, completes or cancels it, checks that the
 * block's callback has not run, then drains the queue and checks what the callback saw. Other
 * tests cover termination, callbacks that submit more work, and threads that sleep until work
 * arrives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "launcher/xal/HttpCall.h"
#include "launcher/xal/XAsync.h"
#include "launcher/xal/XAsyncOperation.h"
#include "launcher/xal/XTaskQueue.h"
#include "launcher/xal/XalCleanup.h"

namespace {

class TaskQueueTest : public ::testing::Test {
 protected:
  // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
  TaskQueueTest() {
    EXPECT_EQ(XTaskQueueCreate(XTaskQueueDispatchMode::Manual, XTaskQueueDispatchMode::Manual,
                               &queue),
              S_OK);
  }
  ~TaskQueueTest() override { XTaskQueueCloseHandle(queue); }

  // Runs callbacks on the calling thread until both ports are empty. Completion is tried only when
  // Work has nothing, and what a callback submits is picked up in a later round. The timeout of 0
  // means it does not wait for work another thread has yet to submit, so tests join such threads
  // first.
  void drain() {
    while (XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0) ||
           XTaskQueueDispatch(queue, XTaskQueuePort::Completion, 0)) {
    }
  }

  XTaskQueueHandle queue = nullptr;
};

// Counts the callbacks of a block and keeps the status seen inside the last one.
struct Watch {
  XAsyncBlock block{};
  int calls = 0;
  // Starts as E_PENDING, so a callback that never ran cannot pass for one that saw a final status.
  HRESULT status = E_PENDING;
  // The block's context points back at this object, so a Watch must not be copied or moved once
  // built and has to outlive its callback.
  explicit Watch(XTaskQueueHandle queue) {
    block.queue = queue;
    block.context = this;
    block.callback = [](XAsyncBlock* b) {
      auto* watch = static_cast<Watch*>(b->context);
      ++watch->calls;
      watch->status = XAsyncGetStatus(b, false);
    };
  }
};

TEST_F(TaskQueueTest, DispatchRunsOneCallbackAndAnswersFalseWhenEmpty) {
  int runs = 0;
  // The queue takes a plain function pointer, so the lambda captures nothing and gets the counter
  // through its context.
  auto count = [](void* context, bool) { ++*static_cast<int*>(context); };
  EXPECT_FALSE(XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0));
  EXPECT_FALSE(XTaskQueueDispatch(nullptr, XTaskQueuePort::Work, 0));
  ASSERT_EQ(XTaskQueueSubmitCallback(queue, XTaskQueuePort::Work, &runs, count), S_OK);
  ASSERT_EQ(XTaskQueueSubmitCallback(queue, XTaskQueuePort::Work, &runs, count), S_OK);
  EXPECT_FALSE(XTaskQueueDispatch(queue, XTaskQueuePort::Completion, 0)) << "ports are separate";
  EXPECT_TRUE(XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0));
  EXPECT_FALSE(XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0));
  EXPECT_EQ(runs, 2);
}

TEST_F(TaskQueueTest, ACompletionNeverRunsInsideTheCallThatStartedIt) {
  Watch watch(queue);
  HRESULT result = S_OK;
  auto operation = xal::detail::beginAsync(&watch.block, nullptr, nullptr, result);
  ASSERT_EQ(result, S_OK);
  xal::detail::completeAsync(operation, S_OK);
  // The completion has queued the callback without running it. A callback running inside the
  // starting call could meet state its caller has not finished setting up.
  EXPECT_EQ(watch.calls, 0);
  EXPECT_EQ(XAsyncGetStatus(&watch.block, false), E_PENDING) << "until its callback runs";
  drain();
  EXPECT_EQ(watch.calls, 1);
  EXPECT_EQ(watch.status, S_OK);
  EXPECT_EQ(XAsyncGetStatus(&watch.block, false), S_OK);

  // The same rule through a public call, where the test does not complete the operation itself.
  Watch cleanup(queue);
  ASSERT_EQ(XalCleanupAsync(&cleanup.block), S_OK);
  EXPECT_EQ(cleanup.calls, 0);
  drain();
  EXPECT_EQ(cleanup.calls, 1);
  EXPECT_EQ(XalCleanupResult(&cleanup.block), S_OK);
}

TEST_F(TaskQueueTest, WhatTheOperationKeptAliveGoesOnceItsCallbackHasReturned) {
  Watch watch(queue);
  auto kept = std::make_shared<int>(0);
  // Observes without owning. The only strong reference moves into beginAsync below, so expired()
  // shows when the operation lets go of it.
  std::weak_ptr<int> watched = kept;
  // The callback still sees it; the handle, kept on after the callback, does not keep it.
  struct Seen {
    std::weak_ptr<int> watched;
    bool aliveInCallback = false;
  } seen{watched};
  // Replaces the context and callback that Watch installed. Both have to change together, since
  // the callback casts the context to Seen.
  watch.block.context = &seen;
  watch.block.callback = [](XAsyncBlock* b) {
    auto* s = static_cast<Seen*>(b->context);
    s->aliveInCallback = !s->watched.expired();
  };
  HRESULT result = S_OK;
  auto operation = xal::detail::beginAsync(&watch.block, nullptr, std::move(kept), result);
  ASSERT_EQ(result, S_OK);
  xal::detail::completeAsync(operation, S_OK);
  EXPECT_FALSE(watched.expired()) << "released before the callback";
  drain();
  EXPECT_TRUE(seen.aliveInCallback);
  EXPECT_TRUE(watched.expired()) << "the operation's handle still keeps it";
}

TEST_F(TaskQueueTest, WorkFinishedOnAnotherThreadCompletesThroughTheQueue) {
  Watch watch(queue);
  HRESULT result = S_OK;
  auto operation = xal::detail::beginAsync(&watch.block, nullptr, nullptr, result);
  // The join makes sure the completion has happened before the next check, so a count of 0 proves
  // that the finishing thread did not run the callback itself.
  std::thread([operation] { xal::detail::completeAsync(operation, E_FAIL); }).join();
  EXPECT_EQ(watch.calls, 0);
  drain();
  EXPECT_EQ(watch.calls, 1);
  EXPECT_EQ(watch.status, E_FAIL);
}

TEST_F(TaskQueueTest, CancelCompletesARunningBlockWithAbortAndIgnoresAFinishedOne) {
  Watch watch(queue);
  HRESULT result = S_OK;
  bool told = false;
  auto operation =
      xal::detail::beginAsync(&watch.block, [&told] { told = true; }, nullptr, result);
  XAsyncCancel(&watch.block);
  // The cancel hook runs inside XAsyncCancel, before any dispatch, while the block's own callback
  // still waits for drain().
  EXPECT_TRUE(told);
  xal::detail::completeAsync(operation, S_OK);  // too late: ignored
  drain();
  EXPECT_EQ(watch.calls, 1);
  EXPECT_EQ(watch.status, E_ABORT);
  // The block is finished by now, so this must neither queue a second callback nor change the
  // status.
  XAsyncCancel(&watch.block);
  drain();
  EXPECT_EQ(watch.calls, 1);
  EXPECT_EQ(XAsyncGetStatus(&watch.block, false), E_ABORT);
}

TEST_F(TaskQueueTest, ABlockFreedByItsCallbackIsNeverTouchedAgain) {
  // The address is reused at once: the stand-in must keep nothing of the old block.
  for (int round = 0; round < 3; ++round) {
    auto* block = new XAsyncBlock{};
    block->queue = queue;
    // The block belongs to its callback, which frees it during drain(). Neither the test nor the
    // queue may read it afterwards, so no status is checked here.
    block->callback = [](XAsyncBlock* b) { delete b; };
    ASSERT_EQ(XalCleanupAsync(block), S_OK);
    drain();
  }
}

TEST_F(TaskQueueTest, TerminationRefusesNewWorkLetsQueuedWorkFinishThenCallsBack) {
  std::string ran;
  // The callbacks capture nothing and get a null context, so they reach the local string through
  // this static pointer.
  static std::string* order = nullptr;
  order = &ran;
  ASSERT_EQ(XTaskQueueSubmitCallback(queue, XTaskQueuePort::Work, nullptr,
                                     [](void*, bool) { *order += "w"; }),
            S_OK);
  Watch running(queue);
  HRESULT result = S_OK;
  auto operation = xal::detail::beginAsync(&running.block, nullptr, nullptr, result);
  // The false asks not to wait. Waiting would block for good, because this same thread has to
  // complete the operation and drain the queue.
  ASSERT_EQ(XTaskQueueTerminate(queue, false, nullptr, [](void*) { *order += "T"; }), S_OK);
  EXPECT_EQ(XTaskQueueTerminate(queue, false, nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(XTaskQueueSubmitCallback(queue, XTaskQueuePort::Work, nullptr,
                                     [](void*, bool) { *order += "x"; }),
            E_ABORT);
  Watch late(queue);
  EXPECT_EQ(XalCleanupAsync(&late.block), E_ABORT);
  drain();
  EXPECT_EQ(ran, "w") << "the operation still running holds the termination back";
  // With the last running operation completed, the termination callback can follow: the text goes
  // from "w" to "wT". The refused "x" never appears.
  xal::detail::completeAsync(operation, S_OK);
  drain();
  EXPECT_EQ(ran, "wT");
  EXPECT_EQ(running.calls, 1);
}

TEST_F(TaskQueueTest, CallbacksMaySubmitToTheirOwnQueue) {
  // No lock of the queue is held while a callback runs.
  struct Context {
    XTaskQueueHandle queue;
    int runs = 0;
  } context{queue};
  ASSERT_EQ(XTaskQueueSubmitCallback(queue, XTaskQueuePort::Work, &context,
                                     [](void* c, bool) {
                                       auto* ctx = static_cast<Context*>(c);
                                       ++ctx->runs;
                                       XTaskQueueSubmitCallback(
                                           ctx->queue, XTaskQueuePort::Completion, c,
                                           [](void* inner, bool) {
                                             ++static_cast<Context*>(inner)->runs;
                                           });
                                     }),
            S_OK);
  // The Work callback runs first and queues one on Completion, which the same drain() then finds:
  // runs goes from 0 to 1 to 2.
  drain();
  EXPECT_EQ(context.runs, 2);
}

TEST_F(TaskQueueTest, AWaitingDispatchWakesForWorkFromAnotherThread) {
  std::atomic<int> runs{0};
  std::thread submitter([&] {
    XTaskQueueSubmitCallback(queue, XTaskQueuePort::Work, &runs,
                             [](void* c, bool) { ++*static_cast<std::atomic<int>*>(c); });
  });
  // The timeout is only an upper bound, since the call returns once the work arrives. If the
  // submitter gets there first, the callback is already queued and the result is the same.
  EXPECT_TRUE(XTaskQueueDispatch(queue, XTaskQueuePort::Work, 20000));
  submitter.join();
  EXPECT_EQ(runs.load(), 1);
}

// The pumping thread's sleep: it ends for work on either port from another thread, and for
// good once the waiters are released.
TEST_F(TaskQueueTest, AWaitForWorkEndsForWorkOnEitherPortAndForARelease) {
  for (XTaskQueuePort port : {XTaskQueuePort::Work, XTaskQueuePort::Completion}) {
    SCOPED_TRACE(static_cast<int>(port));
    std::thread submitter([&] {
      XTaskQueueSubmitCallback(queue, port, nullptr, [](void*, bool) {});
    });
    // Waiting only reports work and does not take it, so the callback stays queued for the second
    // wait. drain() must then remove it, or the leftover would satisfy the other port's wait
    // without its submitter.
    EXPECT_TRUE(xal::waitForQueueWork(queue));
    submitter.join();
    EXPECT_TRUE(xal::waitForQueueWork(queue)) << "work still queued answers at once";
    drain();
  }
  std::thread releaser([&] { xal::releaseQueueWaiters(queue); });
  // The release may come before or during this wait. It is remembered, so either order answers
  // false.
  EXPECT_FALSE(xal::waitForQueueWork(queue));
  releaser.join();
  EXPECT_FALSE(xal::waitForQueueWork(queue)) << "released for good";
  EXPECT_FALSE(xal::waitForQueueWork(nullptr));
}

TEST_F(TaskQueueTest, APerformWithoutAHookFailsThroughTheQueue) {
  HCCallHandle call = nullptr;
  ASSERT_EQ(HCHttpCallCreate(&call), S_OK);
  HCHttpCallRequestSetUrl(call, "GET", "http://127.0.0.1:9/");
  Watch watch(queue);
  // The start itself succeeds, and the failure arrives later as the block's status.
  ASSERT_EQ(HCHttpCallPerformAsync(call, &watch.block), S_OK);
  HCHttpCallCloseHandle(call);  // the perform keeps its own reference
  drain();
  EXPECT_EQ(watch.calls, 1);
  EXPECT_EQ(watch.status, E_NOT_SUPPORTED);
}

}  // namespace

/*
 * Pins down the locking and notification rules of the per-type model stores. A write access takes
 * the store's recursive mutex on its first lock, peek or get, and get also marks the store as
 * changed. When the outermost access ends, a marked store runs one pass over its listeners while
 * the mutex is still held, and its version goes up by one. Subscription handles tie a listener's
 * life to a scope, and the joint access applies the same rules to several stores at once. Since a
 * store outlives the test that uses it, each test works on a type of its own so that ids and
 * versions start from zero.
 */
#include "launcher/core/model/ModelData.h"

#include "common/src/logging/LogSystem.h"
#include "launcher/core/model/JointWriteAccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets a store of its own: stores are per type and live until exit.
template <int N>
struct Counter : model::ModelData<Counter<N>> {
  int value = 0;
};

// Whether another thread can take S's store mutex right now. A recursive mutex always admits the
// thread that holds it, so a test thread cannot ask its own try_lock.
template <typename S>
bool freeForOtherThreads() {
  // A plain bool is enough here: join() finishes the thread before the value is read.
  bool free = false;
  std::thread([&free] {
    free = S::instance().mutex.try_lock();
    // The probing thread must give the mutex back itself, since a mutex may be unlocked just by
    // the thread that holds it.
    if (free) S::instance().mutex.unlock();
  }).join();
  return free;
}

// Keeps the values a listener was called with, in call order. The callback holds a pointer to the
// recorder, so declare the recorder before the subscription handle: locals are destroyed in
// reverse order, and the listener is then gone before the recorder is.
template <typename T>
struct Recorder {
  std::vector<int> seen;
  typename T::Callback callback() {
    return [this](const T& v) { seen.push_back(v.value); };
  }
};

TEST(ModelDataTest, AccessWithoutLockTakesNoLockAndNotifiesNobody) {
  using C = Counter<1>;
  Recorder<C> recorder;
  // The handle has to be kept in a variable. A discarded one would be destroyed at the end of the
  // statement and take the listener with it.
  auto handle = C::subscribe(recorder.callback(), false);
  {
    C::WriteAccess access;
    EXPECT_TRUE(freeForOtherThreads<C>());
    EXPECT_EQ(C::instance().nesting, 0);
    // An explicit lock raises the nesting but does not mark the store, which is why the recorder
    // stays empty and the version stays 0 after the block.
    access.lock();
    EXPECT_FALSE(freeForOtherThreads<C>());
    EXPECT_EQ(C::instance().nesting, 1);
  }
  EXPECT_TRUE(freeForOtherThreads<C>());
  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_EQ(C::version(), 0);
}

TEST(ModelDataTest, PeekNeverNotifiesAndGetNotifiesOnceEvenWithoutAChange) {
  using C = Counter<2>;
  Recorder<C> recorder;
  auto handle = C::subscribe(recorder.callback(), false);
  {
    C::WriteAccess access;
    EXPECT_EQ(access.peek().value, 0);
  }
  EXPECT_TRUE(recorder.seen.empty());
  {
    C::WriteAccess access;
    access.get();
    access.get();
    // The second get on the same access adds no further level, so the nesting is 1 and not 2.
    EXPECT_EQ(C::instance().nesting, 1);
  }
  // The value is still 0: asking for write access through get is what triggers the pass, not a
  // comparison of old and new values.
  EXPECT_THAT(recorder.seen, ElementsAre(0));
  EXPECT_EQ(C::version(), 1);
  EXPECT_FALSE(C::instance().dirty);
}

TEST(ModelDataTest, NestedAccessesNotifyOnceWhenTheOutermostEnds) {
  using C = Counter<3>;
  Recorder<C> recorder;
  auto handle = C::subscribe(recorder.callback(), false);
  {
    C::WriteAccess outer;
    // A peek takes the lock as well, so this access is the outermost one although it changes
    // nothing itself. The mark left by the inner accesses waits for it to end.
    outer.peek();
    {
      C::WriteAccess middle;
      middle.get().value = 1;
      {
        C::WriteAccess inner;
        inner.get().value = 2;
        EXPECT_EQ(C::instance().nesting, 3);
      }
      EXPECT_TRUE(recorder.seen.empty());
    }
    EXPECT_TRUE(recorder.seen.empty());
  }
  // The listener sees the final 2. The 1 written by the middle access is overwritten before the
  // pass runs, so it is not delivered.
  EXPECT_THAT(recorder.seen, ElementsAre(2));
  EXPECT_EQ(C::version(), 1);
}

TEST(ModelDataTest, SubscribeGivesIdsInOrderAndNeverReusesThem) {
  using C = Counter<4>;
  Recorder<C> recorder;
  auto first = C::subscribe(recorder.callback(), false);
  auto second = C::subscribe(recorder.callback(), false);
  auto third = C::subscribe(recorder.callback(), false);
  EXPECT_EQ(first.id(), 0);
  EXPECT_EQ(second.id(), 1);
  EXPECT_EQ(third.id(), 2);
  // Assigning an empty handle ends the subscription: the temporary receives the old one and is
  // destroyed with it. Id 1 is now free, yet the next subscriber gets 3.
  second = model::Subscription();
  auto fourth = C::subscribe(recorder.callback(), false);
  EXPECT_EQ(fourth.id(), 3);
}

TEST(ModelDataTest, CallNowCallsTheListenerOnceBeforeReturning) {
  using C = Counter<5>;
  { C::WriteAccess().get().value = 7; }
  Recorder<C> recorder;
  auto now = C::subscribe(recorder.callback(), true);
  EXPECT_THAT(recorder.seen, ElementsAre(7));
  Recorder<C> later;
  auto next = C::subscribe(later.callback(), false);
  EXPECT_TRUE(later.seen.empty());
  { C::WriteAccess().get().value = 8; }
  EXPECT_THAT(recorder.seen, ElementsAre(7, 8));
  EXPECT_THAT(later.seen, ElementsAre(8));
}

TEST(ModelDataTest, ListenersRunInSubscriptionOrderAndRemovalKeepsTheOrder) {
  using C = Counter<6>;
  std::vector<std::string> calls;
  auto a = C::subscribe([&](const C&) { calls.push_back("a"); }, false);
  auto b = C::subscribe([&](const C&) { calls.push_back("b"); }, false);
  auto c = C::subscribe([&](const C&) { calls.push_back("c"); }, false);
  { C::WriteAccess().get(); }
  // Removal by id leaves the handle b untouched, so it still refers to an id that is no longer
  // listed.
  C::unsubscribe(b.id());
  { C::WriteAccess().get(); }
  EXPECT_THAT(calls, ElementsAre("a", "b", "c", "a", "c"));
  // The handle of a listener removed by id removes nothing else when it goes.
  b = model::Subscription();
  { C::WriteAccess().get(); }
  EXPECT_EQ(C::instance().listeners.size(), 2u);
  // An id that was not given out is ignored, and both remaining listeners stay.
  C::unsubscribe(42);
  EXPECT_EQ(C::instance().listeners.size(), 2u);
}

TEST(ModelDataTest, HandlesMoveWithoutEndingTheSubscription) {
  using C = Counter<7>;
  Recorder<C> recorder;
  std::vector<model::Subscription> handles;
  {
    auto temporary = C::subscribe(recorder.callback(), false);
    // Once moved from, the temporary no longer owns the subscription, so the end of this block
    // does not remove the listener.
    handles.push_back(std::move(temporary));
  }
  { C::WriteAccess().get().value = 1; }
  EXPECT_THAT(recorder.seen, ElementsAre(1));
  handles.clear();
  { C::WriteAccess().get().value = 2; }
  EXPECT_THAT(recorder.seen, ElementsAre(1));
}

TEST(ModelDataTest, MoveAssignmentHandsTheOldSubscriptionToTheSource) {
  using C = Counter<8>;
  Recorder<C> older;
  Recorder<C> newer;
  model::Subscription member = C::subscribe(older.callback(), false);
  {
    model::Subscription fresh = C::subscribe(newer.callback(), false);
    // The two handles trade places, so the older subscription now belongs to `fresh` and ends with
    // the inner block. The write inside that block therefore still reaches both recorders.
    member = std::move(fresh);
    { C::WriteAccess().get().value = 1; }
    EXPECT_THAT(older.seen, ElementsAre(1));  // still alive until `fresh` goes
  }
  { C::WriteAccess().get().value = 2; }
  EXPECT_THAT(older.seen, ElementsAre(1));
  EXPECT_THAT(newer.seen, ElementsAre(1, 2));
}

TEST(ModelDataTest, DefaultHandleDoesNothingWhenDestroyed) {
  using C = Counter<9>;
  Recorder<C> recorder;
  auto handle = C::subscribe(recorder.callback(), false);
  { model::Subscription empty; }
  {
    model::Subscription empty;
    model::Subscription moved(std::move(empty));
  }
  { C::WriteAccess().get(); }
  EXPECT_EQ(recorder.seen.size(), 1u);
}

TEST(ModelDataTest, ListenerMayUnsubscribeItselfAndOthersDuringAPass) {
  using C = Counter<10>;
  std::vector<std::string> calls;
  // Both handles are declared ahead of the listeners because the first listener captures them by
  // reference.
  model::Subscription self;
  model::Subscription later;
  self = C::subscribe(
      [&](const C&) {
        calls.push_back("self");
        self = model::Subscription();   // destroys this very listener's handle
        // The captures are used after the listener has dropped its own subscription, so the store
        // must keep the callable alive until the call returns.
        C::unsubscribe(later.id());      // and one that has not run yet
      },
      false);
  auto middle = C::subscribe([&](const C&) { calls.push_back("middle"); }, false);
  later = C::subscribe([&](const C&) { calls.push_back("later"); }, false);
  { C::WriteAccess().get(); }
  EXPECT_THAT(calls, ElementsAre("self", "middle"));
  { C::WriteAccess().get(); }
  EXPECT_THAT(calls, ElementsAre("self", "middle", "middle"));
}

TEST(ModelDataTest, ListenerSubscribedDuringAPassIsCalledFromTheNextPass) {
  using C = Counter<11>;
  Recorder<C> added;
  std::vector<model::Subscription> handles;
  auto adder = C::subscribe(
      [&](const C&) {
        // The check on handles limits this to one subscription, made in the first pass. Without it
        // each pass would add another listener.
        if (handles.empty()) handles.push_back(C::subscribe(added.callback(), false));
      },
      false);
  { C::WriteAccess().get().value = 1; }
  EXPECT_TRUE(added.seen.empty());
  { C::WriteAccess().get().value = 2; }
  EXPECT_THAT(added.seen, ElementsAre(2));
}

TEST(ModelDataTest, ListenerWritingItsStoreStartsANestedPass) {
  using C = Counter<12>;
  std::vector<std::string> calls;
  auto writer = C::subscribe(
      [&](const C& v) {
        calls.push_back("writer " + std::to_string(v.value));
        // The condition stops the recursion: the nested pass calls this listener again with 2,
        // which writes nothing.
        if (v.value == 1) C::WriteAccess().get().value = 2;
      },
      false);
  auto reader = C::subscribe(
      [&](const C& v) { calls.push_back("reader " + std::to_string(v.value)); }, false);
  { C::WriteAccess().get().value = 1; }
  // The write of 2 runs a full nested pass, "writer 2" and "reader 2", before the outer pass goes
  // on to the reader. The outer pass hands over the store itself and not a snapshot of 1, so the
  // reader sees 2 twice.
  EXPECT_THAT(calls, ElementsAre("writer 1", "writer 2", "reader 2", "reader 2"));
  EXPECT_EQ(C::version(), 2);
}

TEST(ModelDataTest, ThrowingListenerNeitherEscapesNorSilencesTheOthers) {
  using C = Counter<13>;
  std::vector<std::string> records;
  logging::currentLogSystem()->setSink(
      [&records](std::string_view record) { records.emplace_back(record); });
  Recorder<C> recorder;
  auto thrower = C::subscribe([](const C&) { throw std::runtime_error("listener"); }, false);
  // A listener without a target counts as a failing one and accounts for the second log record.
  auto empty = C::subscribe(C::Callback(), false);
  auto after = C::subscribe(recorder.callback(), false);
  EXPECT_NO_THROW({ C::WriteAccess().get().value = 5; });
  EXPECT_THAT(recorder.seen, ElementsAre(5));
  // The mutex was released: another thread can lock again.
  EXPECT_TRUE(freeForOtherThreads<C>());
  logging::resetForTesting();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_THAT(records[0], HasSubstr("Model listener failed: listener"));
  EXPECT_THAT(records[1], HasSubstr("Model listener failed"));
}

TEST(ModelDataTest, AccessEndedByAnExceptionStillNotifiesAndUnlocks) {
  using C = Counter<14>;
  Recorder<C> recorder;
  auto handle = C::subscribe(recorder.callback(), false);
  try {
    C::WriteAccess access;
    access.get().value = 3;
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  // The access is destroyed while the stack unwinds, so the pass has already run when the handler
  // is entered. The value written before the throw is kept and not rolled back.
  EXPECT_THAT(recorder.seen, ElementsAre(3));
  EXPECT_EQ(C::instance().nesting, 0);
  EXPECT_TRUE(freeForOtherThreads<C>());
}

TEST(ModelDataTest, ExplicitNotifyRunsAPassAndClearsTheMark) {
  using C = Counter<15>;
  Recorder<C> recorder;
  auto handle = C::subscribe(recorder.callback(), false);
  // No access is open here. The direct call runs a pass by itself and raises the version just as
  // the end of a write does.
  C::notifyListeners();
  EXPECT_THAT(recorder.seen, ElementsAre(0));
  EXPECT_EQ(C::version(), 1);
}

// Used by nothing else, so that its store is first made inside the exit test's child.
struct OutlivedAtExit : model::ModelData<OutlivedAtExit> {
  int value = 0;
};

// Exit code 0 is the evidence: std::exit runs the static destructors, and a crash in one of them
// would end the child with a signal instead.
TEST(ModelDataExitTest, HandleThatOutlivesItsStoreEndsWithoutTouchingIt) {
  EXPECT_EXIT(
      {
        // Made before the store, so destroyed after it when the process exits; the store still
        // lists the handle's listener when it goes.
        static model::Subscription outliving;
        outliving = OutlivedAtExit::subscribe([](const OutlivedAtExit&) {}, false);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(JointWriteAccessTest, ReleasesInReverseOrderAndNotifiesChangedStoresOnly) {
  using A = Counter<20>;
  using B = Counter<21>;
  using C = Counter<22>;
  std::vector<std::string> calls;
  auto a = A::subscribe([&](const A& v) { calls.push_back("a" + std::to_string(v.value)); }, false);
  auto b = B::subscribe([&](const B&) { calls.push_back("b"); }, false);
  auto c = C::subscribe([&](const C& v) {
    // Every lock is still held while listeners run: another thread cannot take A's store.
    const bool locked = !freeForOtherThreads<A>();
    calls.push_back(std::string("c") + (locked ? " locked" : " free") + std::to_string(v.value));
  }, false);
  {
    model::JointWriteAccess<A, B, C> access;
    access.get<A>().value = 1;
    EXPECT_EQ(access.peek<B>().value, 0);
    EXPECT_FALSE(freeForOtherThreads<B>());  // construction took every store
    access.get<C>().value = 3;
    EXPECT_EQ(A::instance().nesting, 1);
    access.release();
    // A second release has no effect, and neither has the destructor after it, so each changed
    // store is notified once.
    access.release();
  }
  // Stores are released from last to first, so C's listener runs before A's. B was only peeked at,
  // so it has no call and its version stays 0.
  EXPECT_THAT(calls, ElementsAre("c locked3", "a1"));
  EXPECT_EQ(A::instance().nesting, 0);
  EXPECT_EQ(B::version(), 0);
  EXPECT_TRUE(freeForOtherThreads<A>());
  EXPECT_TRUE(freeForOtherThreads<B>());
  EXPECT_TRUE(freeForOtherThreads<C>());
}

TEST(JointWriteAccessTest, NestedInsideAnAccessTheOutermostNotifies) {
  using A = Counter<23>;
  using B = Counter<24>;
  Recorder<A> recorder;
  auto handle = A::subscribe(recorder.callback(), false);
  {
    A::WriteAccess outer;
    outer.get().value = 1;
    {
      model::JointWriteAccess<A, B> joint;
      // A is now two levels deep. The end of the joint access brings it back to one, so the pass
      // waits for `outer` and delivers 2.
      joint.get<A>().value = 2;
    }
    EXPECT_TRUE(recorder.seen.empty());
  }
  EXPECT_THAT(recorder.seen, ElementsAre(2));
}

}  // namespace

#include "launcher/core/model/ModelData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Shared : model::ModelData<Shared> {
  int value = 0;
};

struct Churn : model::ModelData<Churn> {
  int value = 0;
};

// Writers on several threads are serialised: no increment is lost, and every pass is seen
// with the value the writer left. An observer reads the change counter without the mutex
// meanwhile and never sees it go back.
TEST(ModelDataThreadTest, WritersOnSeveralThreadsAreSerialised) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 500;
  int passes = 0;  // guarded by the store's mutex: listeners run under it
  int lastSeen = -1;
  bool ordered = true;
  auto handle = Shared::subscribe(
      [&](const Shared& v) {
        ++passes;
        if (v.value <= lastSeen) ordered = false;
        lastSeen = v.value;
      },
      false);
  std::atomic<bool> writing{true};
  bool counterRose = true;
  std::thread observer([&] {
    int32_t last = 0;
    while (writing.load()) {
      const int32_t now = Shared::version();
      if (now < last) counterRose = false;
      last = now;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kWrites; ++i) {
        Shared::WriteAccess access;
        access.get().value += 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  writing.store(false);
  observer.join();
  EXPECT_TRUE(counterRose);
  EXPECT_EQ(Shared::WriteAccess().peek().value, kThreads * kWrites);
  EXPECT_EQ(passes, kThreads * kWrites);
  EXPECT_EQ(Shared::version(), kThreads * kWrites);
  EXPECT_TRUE(ordered);
}

// Handles destroyed on other threads wait for the running pass; none is called after its
// handle has gone.
TEST(ModelDataThreadTest, SubscribersOnOtherThreadsDuringPasses) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      Churn::WriteAccess access;
      access.get().value += 1;
    }
  });
  std::vector<std::thread> subscribers;
  for (int t = 0; t < 3; ++t) {
    subscribers.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        auto alive = std::make_shared<std::atomic<bool>>(true);
        auto handle = Churn::subscribe(
            [alive](const Churn&) { EXPECT_TRUE(alive->load()); }, i % 2 == 0);
        handle = model::Subscription();
        alive->store(false);
      }
    });
  }
  for (auto& thread : subscribers) thread.join();
  stop.store(true);
  writer.join();
  EXPECT_TRUE(Churn::instance().listeners.empty());
}

}  // namespace

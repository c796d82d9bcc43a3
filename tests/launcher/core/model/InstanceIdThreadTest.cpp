#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "launcher/core/model/GameInstances.h"

namespace {

using model::GameInstances;

// Some callers take an id outside the game-instances store's lock: ids drawn on several threads
// at once are still all different and, taken together, one consecutive run.
TEST(InstanceIdThreadTest, IdsDrawnOnSeveralThreadsAreUniqueAndConsecutive) {
  constexpr int kThreads = 4;
  constexpr int kIds = 1000;
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids = drawn[t]] {
      for (int i = 0; i < kIds; ++i) ids.push_back(GameInstances::nextInstanceId());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<uint32_t> all;
  for (const auto& ids : drawn) all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kIds));
  for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i], all[i - 1] + 1) << "at " << i;
}

}  // namespace

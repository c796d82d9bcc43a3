#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "launcher/browser/UiThread.h"

namespace browser {
namespace {

TEST(UiThreadTest, TasksFromManyThreadsRunOnTheUiThreadInPostingOrder) {
  UiThread::bind();
  constexpr int kPerThread = 500;
  std::vector<std::pair<int, int>> ran;  // (thread, sequence); only touched on the UI thread
  bool allOnUiThread = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        UiThread::post([&, t, i] {
          allOnUiThread = allOnUiThread && UiThread::isCurrent();
          ran.emplace_back(t, i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  UiThread::post([] { UiThread::quit(); });
  UiThread::run();
  ASSERT_EQ(ran.size(), 3u * kPerThread);
  EXPECT_TRUE(allOnUiThread);
  std::vector<int> next(3, 0);
  for (const auto& [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(UiThreadTest, PostFromTheUiThreadRunsLaterNotInline) {
  UiThread::bind();
  std::vector<int> order;
  UiThread::post([&] {
    UiThread::post([&] {
      order.push_back(2);
      UiThread::quit();
    });
    order.push_back(1);
  });
  UiThread::run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(UiThreadTest, PostFromAnotherThreadWakesTheWaitingLoop) {
  UiThread::bind();
  // Nothing else would wake the loop before this guard ends it.
  bool ran = false;
  bool timedOut = false;
  const guint guard = g_timeout_add_seconds(20, [](gpointer data) {
    *static_cast<bool*>(data) = true;
    UiThread::quit();
    return G_SOURCE_REMOVE;
  }, &timedOut);
  std::thread poster;
  UiThread::post([&] {
    poster = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the loop waits by then
      UiThread::post([&] {
        ran = true;
        UiThread::quit();
      });
    });
  });
  UiThread::run();
  poster.join();
  if (!timedOut) g_source_remove(guard);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(timedOut);
}

}  // namespace
}  // namespace browser

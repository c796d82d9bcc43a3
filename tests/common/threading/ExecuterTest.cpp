/*
 * Tests a worker pool that runs tasks by priority and returns their results through futures: run
 * order, results and exceptions, shutdown, and thread names. Where queued tasks matter, a test
 * occupies the workers with a Blocker, waits until they are busy, submits its tasks and then
 * releases the workers. The blocking tasks use members of the Blocker, so it must be released
 * before it is destroyed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/src/threading/Executer.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

// Reached only on failure; a passing wait ends as soon as its result is ready.
constexpr auto kTimeout = 30s;

// Keeps every worker of a pool busy until released, so that later submissions queue up.
class Blocker {
 public:
  // Submits one task per worker. Each holds its worker until release(), so no worker can take two
  // of them; `workers` must therefore not exceed the pool's size.
  Blocker(threadpool::Executer& pool, int workers) {
    for (int i = 0; i < workers; ++i) {
      started_.emplace_back();
      // The lowest possible number puts the blocking tasks ahead of other queued work.
      done_.push_back(pool.submit(
          [this, started = &started_.back()] {
            // Reports before it waits; the other way round, waitUntilAllBusy() would run into its
            // timeout.
            started->set_value();
            release_.wait();
          },
          std::numeric_limits<std::int64_t>::min()));
    }
  }
  ::testing::AssertionResult waitUntilAllBusy() {
    // A promise hands out its future once, so this method can be called only once per Blocker.
    for (auto& started : started_) {
      if (started.get_future().wait_for(kTimeout) != std::future_status::ready) {
        return ::testing::AssertionFailure() << "a worker never picked up its blocking task";
      }
    }
    return ::testing::AssertionSuccess();
  }
  // Can be called once, since a promise is set once. Returns when the future of each blocking task
  // is ready, with no time limit.
  void release() {
    releaser_.set_value();
    for (auto& done : done_)
      done.wait();
  }

 private:
  // Must stay declared before release_, whose initializer takes the future from it.
  std::promise<void> releaser_;
  std::shared_future<void> release_ = releaser_.get_future().share();
  // A list keeps its elements in place while it grows; the tasks hold pointers to these promises,
  // which a growing vector would leave dangling.
  std::list<std::promise<void>> started_;
  std::vector<std::future<void>> done_;
};

// Records the order in which tasks ran.
class Journal {
 public:
  // The returned task refers to this Journal, which must outlive it.
  std::function<void()> entry(int id) {
    return [this, id] {
      std::lock_guard lock(mutex_);
      order_.push_back(id);
    };
  }
  std::vector<int> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> order_;
};

TEST(ExecuterTest, LowerPriorityRunsFirstAndEqualPrioritiesInSubmissionOrder) {
  // A single worker makes the journal show the order in which the queue hands out tasks; two could
  // overlap.
  threadpool::Executer pool("ordering", 1);
  Blocker blocker(pool, 1);
  ASSERT_TRUE(blocker.waitUntilAllBusy());
  Journal journal;
  std::vector<std::future<void>> done;
  const std::vector<std::pair<int, std::int64_t>> tasks = {
      {1, 5}, {2, 1}, {3, 0}, {4, 5}, {5, 1}, {6, 0}, {7, 0}, {8, -3}, {9, 5}, {10, 0}};
  for (const auto& [id, priority] : tasks)
    done.push_back(pool.submit(journal.entry(id), priority));
  blocker.release();
  for (auto& future : done)
    ASSERT_EQ(future.wait_for(kTimeout), std::future_status::ready);
  // Priority -3 gives 8, priority 0 gives 3, 6, 7, 10, priority 1 gives 2, 5, and priority 5 gives
  // 1, 4, 9.
  EXPECT_THAT(journal.order(), ElementsAre(8, 3, 6, 7, 10, 2, 5, 1, 4, 9));
}

TEST(ExecuterTest, ResultsAndExceptionsReachTheWaiterAndThePoolGoesOn) {
  threadpool::Executer pool("results", 2);
  auto answer = pool.submit([] { return 42; }, 0);
  auto text = pool.submit([] { return std::string("text"); }, 0);
  auto thrown = pool.submit([]() -> int { throw std::runtime_error("task failed"); }, 0);
  // Submitting an empty function is accepted; the failed call shows up only in get().
  auto empty = pool.submit(std::function<void()>(), 0);
  // The lambda owns a unique_ptr and cannot be copied, so submit() has to accept move-only tasks.
  auto movable = pool.submit([value = std::make_unique<int>(7)] { return *value; }, 0);
  EXPECT_EQ(answer.get(), 42);
  EXPECT_EQ(text.get(), "text");
  EXPECT_THROW(
      {
        try {
          thrown.get();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "task failed");
          // Passed on so that the enclosing EXPECT_THROW sees the exception too.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(empty.get(), std::bad_function_call);
  EXPECT_EQ(movable.get(), 7);
  EXPECT_EQ(pool.submit([] { return 1; }, 0).get(), 1) << "the pool keeps running";
}

// A task destroyed without having run leaves broken_promise in its future; a normal return from
// get() means that it ran.
template <class T>
void expectBrokenPromise(std::future<T>& future) {
  try {
    future.get();
    ADD_FAILURE() << "a queued task ran";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

TEST(ExecuterTest, DestroyingThePoolFinishesRunningTasksAndBreaksQueuedPromises) {
  auto pool = std::make_shared<threadpool::Executer>("shutdown", 2);
  auto blocker = std::make_unique<Blocker>(*pool, 2);
  ASSERT_TRUE(blocker->waitUntilAllBusy());
  bool queuedRan = false;
  auto queued = pool->submit([&queuedRan] { queuedRan = true; }, 0);
  auto queuedValue = pool->submit([] { return 3; }, 1);
  // The destroyer thread modifies `pool`, so this thread must not read it meanwhile. The blocked
  // tasks keep the destructor from finishing, which keeps this pointer usable until release().
  const threadpool::Executer* dying = pool.get();
  std::thread destroyer([&pool] { pool.reset(); });
  // The running tasks are let go only once the destructor has told the workers to stop.
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  // Released sooner, a worker could take a queued task before it learns of the stop.
  while (!dying->stoppingForTesting() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(dying->stoppingForTesting()) << "the destructor never stopped the workers";
  blocker->release();
  destroyer.join();
  EXPECT_FALSE(queuedRan);
  expectBrokenPromise(queued);
  expectBrokenPromise(queuedValue);
}

TEST(ExecuterTest, WorkersAreNamedAfterThePool) {
  threadpool::Executer pool("ClientHandler", 2);
  auto nameOfWorker = [] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return std::string(name);
  };
  // The kernel keeps 15 bytes of "threadpool_ClientHandler_0".
  EXPECT_EQ(pool.submit(nameOfWorker, 0).get(), "threadpool_Clie");
  // The short name leaves room for the worker's number: "threadpool_io_0" is exactly 15 bytes.
  threadpool::Executer small("io", 2);
  Blocker blocker(small, 2);
  ASSERT_TRUE(blocker.waitUntilAllBusy());
  blocker.release();
  std::vector<std::string> names;
  std::mutex mutex;
  std::promise<void> bothIn;
  auto both = bothIn.get_future().share();
  std::atomic<int> arrived{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 2; ++i) {
    done.push_back(small.submit(
        [&] {
          {
            std::lock_guard lock(mutex);
            names.push_back(nameOfWorker());
          }
          // The second arrival opens the gate. Until then each task holds its worker, so the two
          // names come from different threads.
          if (++arrived == 2)
            bothIn.set_value();
          both.wait();
        },
        0));
  }
  for (auto& future : done)
    ASSERT_EQ(future.wait_for(kTimeout), std::future_status::ready);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("threadpool_io_0", "threadpool_io_1"));
}

}  // namespace

namespace {

// A task that drops the pool's last owner destroys the pool on the pool's own worker: that
// worker cannot be joined, so it is left to end by itself, in release builds too, and the
// rest of the pool shuts down as usual.
TEST(ExecuterOwnWorkerTest, DestroyedByItsOwnTaskLetsThatWorkerEndByItself) {
  auto pool = std::make_shared<threadpool::Executer>("selfdrop", 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Shared with the task, so that the task can empty the inner pointer although its own captures
  // are const.
  auto owner = std::make_shared<std::shared_ptr<threadpool::Executer>>(pool);
  std::future<bool> done = pool->submit(
      [owner, released] {
        // Waits for the test to drop its own reference; otherwise the reset below would not be the
        // last.
        released.wait();
        owner->reset();  // the last owner: the pool goes here, on its own worker
        return true;
      },
      0);
  pool.reset();
  release.set_value();
  ASSERT_EQ(done.wait_for(kTimeout), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

}  // namespace

#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>

#include "launcher/core/model/LaunchError.h"

namespace threadpool {
class Executer;
}

namespace lanyte {

// Work that one thread asks for often and that need run only once for everything asked since
// its last run (give back reserved space, put finished downloads on the disk): run on a pool,
// one run at a time, given the amount asked meanwhile, so that the asking thread never waits
// for it. A run starts once the amount reaches the threshold and the previous run has ended.
// Belongs to the asking thread; the pool must outlive it.
class CoalescedTask {
 public:
  using Work = std::function<std::optional<model::LaunchError>(std::uint64_t amount)>;

  CoalescedTask(threadpool::Executer& pool, std::uint64_t threshold, Work work);
  // Waits for the run in flight.
  ~CoalescedTask();
  CoalescedTask(const CoalescedTask&) = delete;
  CoalescedTask& operator=(const CoalescedTask&) = delete;

  // Adds to the amount asked; never waits.
  void ask(std::uint64_t amount);
  // Starts a run that has become due since (the one before it has ended) and returns the
  // failure of a run that has ended and was not told yet; never waits.
  std::optional<model::LaunchError> poll();
  // Waits for the run in flight; with `rest`, then runs what is still asked, however little,
  // and waits for it too. The first failure not told yet.
  std::optional<model::LaunchError> settle(bool rest);

 private:
  // Takes the result of an ended run; starts the next when one is due (any amount with `any`).
  void startIfDue(bool any);

  threadpool::Executer& pool_;
  const std::uint64_t threshold_;
  const Work work_;
  std::uint64_t asked_ = 0;
  std::future<std::optional<model::LaunchError>> running_;
  std::optional<model::LaunchError> failure_;
};

}  // namespace lanyte

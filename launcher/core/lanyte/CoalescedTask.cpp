/*
 * Gathers asked amounts into pool runs: ask, poll and settle go through startIfDue, which collects
 * an ended run before it launches another, so running_ holds at most one future. The run gets its
 * amount by value and reports through that future, so asked_ and failure_ need no lock.
 */
#include "launcher/core/lanyte/CoalescedTask.h"

#include <utility>

#include "common/src/threading/Executer.h"

namespace lanyte {

using model::LaunchError;
using model::LaunchErrors;

CoalescedTask::CoalescedTask(threadpool::Executer& pool, std::uint64_t threshold, Work work)
    : pool_(pool), threshold_(threshold), work_(std::move(work)) {}

CoalescedTask::~CoalescedTask() {
  // The run captures this, so the members must outlive it.
  if (running_.valid())
    running_.wait();
}

void CoalescedTask::ask(std::uint64_t amount) {
  asked_ += amount;
  startIfDue(false);
}

std::optional<LaunchError> CoalescedTask::poll() {
  startIfDue(false);
  return std::exchange(failure_, std::nullopt);
}

std::optional<LaunchError> CoalescedTask::settle(bool rest) {
  if (running_.valid())
    running_.wait();
  startIfDue(rest);
  if (running_.valid())
    running_.wait();
  // Only collects the second run's result; nothing can be due here.
  startIfDue(false);
  return std::exchange(failure_, std::nullopt);
}

void CoalescedTask::startIfDue(bool any) {
  if (running_.valid()) {
    if (running_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      return;
    std::optional<LaunchError> result;
    try {
      result = running_.get();
    } catch (const std::exception& failed) {
      // Dropped by a pool on its way down, or thrown by the work.
      result = LaunchError(LaunchErrors::INTERNAL_ERROR);
      result->addDetails(failed.what());
    }
    if (result && !failure_)
      failure_ = std::move(result);
  }
  // With a threshold of 100, asks of 60 and 50 start one run given 110.
  if (asked_ == 0 || (!any && asked_ < threshold_))
    return;
  running_ = pool_.submit([this, amount = asked_] { return work_(amount); }, 0);
  asked_ = 0;
}

}  // namespace lanyte

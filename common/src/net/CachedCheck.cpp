/*
 * Answers from the stored value while it is fresh; otherwise runs the check with the lock held, so
 * other threads wait for its result.
 */
#include "common/src/net/CachedCheck.h"

namespace varnok::net {

std::optional<bool> CachedCheck::get(const std::function<std::optional<bool>()>& check) {
  std::lock_guard<std::recursive_mutex> held(lock);
  // Read before the check runs, so a slow check's own duration counts against the time its answer
  // is kept.
  const auto now = std::chrono::steady_clock::now();
  if (value && now < lastRefresh + std::chrono::seconds(ttlSeconds))
    return value;
  value.reset();
  std::optional<bool> answer = check();
  if (answer) {
    value = answer;
    lastRefresh = now;
  }
  return answer;
}

}  // namespace varnok::net

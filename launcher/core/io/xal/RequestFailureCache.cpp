/*
 * Remembers failed outcomes by URL in a map guarded by one mutex. Both lookup() and store() go
 * through lookupLocked(), which erases an expired entry when it meets one, so no timer is needed.
 */
#include "launcher/core/io/xal/RequestFailureCache.h"

namespace io {

RequestFailureCache& RequestFailureCache::instance() {
  static RequestFailureCache cache;
  return cache;
}

RequestFailureCache::Clock::time_point RequestFailureCache::now() const {
  return clock_ ? clock_() : Clock::now();
}

std::optional<varnok::net::NetError> RequestFailureCache::lookup(const std::string& url) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return lookupLocked(url);
}

std::optional<varnok::net::NetError> RequestFailureCache::lookupLocked(const std::string& url) {
  const auto found = entries_.find(url);
  if (found == entries_.end())
    return std::nullopt;
  // An entry stored at second 100 is still answered at 115 and is erased by the first access to
  // its URL after that.
  if (now() > found->second.stored + kTimeToLive) {
    entries_.erase(found);
    return std::nullopt;
  }
  return found->second.outcome;
}

void RequestFailureCache::store(const std::string& url, const varnok::net::NetError& outcome) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (lookupLocked(url))
    return;
  Entry entry{outcome, now()};
  // Only the kept copy changes: later lookups get NoNetwork, while the caller's own outcome stays
  // DnsFailure.
  if (entry.outcome.result == varnok::net::NetResult::DnsFailure)
    entry.outcome.result = varnok::net::NetResult::NoNetwork;
  entries_[url] = std::move(entry);
}

void RequestFailureCache::clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  entries_.clear();
}

void RequestFailureCache::setClockForTesting(std::function<Clock::time_point()> clock) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  clock_ = std::move(clock);
}

}  // namespace io

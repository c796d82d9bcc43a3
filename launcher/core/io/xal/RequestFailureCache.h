#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/src/net/NetError.h"

namespace io {

// The sign-in library's requests that recently timed out or found no name resolution, by URL,
// so that repeats within 15 seconds are answered at once instead of waiting again. A timeout is
// kept as a timeout; a failed name resolution as no network. One per process; thread-safe.
class RequestFailureCache {
 public:
  using Clock = std::chrono::steady_clock;

  static RequestFailureCache& instance();

  // The kept outcome of `url` while it is younger than the time to live.
  std::optional<varnok::net::NetError> lookup(const std::string& url);
  // Keeps `outcome` for `url` unless a younger entry exists (which is not renewed).
  void store(const std::string& url, const varnok::net::NetError& outcome);
  void clear();

  // A clock for tests; empty restores the steady clock.
  void setClockForTesting(std::function<Clock::time_point()> clock);

  static constexpr std::chrono::seconds kTimeToLive{15};

 private:
  struct Entry {
    varnok::net::NetError outcome;
    Clock::time_point stored;
  };
  std::optional<varnok::net::NetError> lookupLocked(const std::string& url);
  Clock::time_point now() const;

  std::recursive_mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::function<Clock::time_point()> clock_;
};

}  // namespace io

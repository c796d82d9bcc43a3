#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The launcher content downloaded through the program's network queue, by URL, shared by every
// cached-content provider of the process. An entry is fresh for 600 seconds after it was
// stored. The bodies together stay within a byte limit: storing past it drops the entries
// stored longest ago first, and a body larger than the whole limit is not kept at all.
// Process-wide (instance()); every call from any thread, under one lock.
class InternalNetworkCache {
 public:
  static constexpr std::chrono::seconds kFreshness{600};
  // The body bytes kept: the build's setting (64 MiB unless it says otherwise).
  static const std::size_t kLimit;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static InternalNetworkCache& instance();

  // The body stored for `url`; with `fresh`, only while it is fresh.
  std::optional<std::shared_ptr<const std::string>> lookup(const std::string& url, bool fresh);
  // Stores `body` for `url`, replacing an older body. False when the body is above the limit
  // and so was not kept (an older body then stays).
  bool store(const std::string& url, std::shared_ptr<const std::string> body);

  // The steady clock is replaced by `clock`; an empty function restores it.
  void setClockForTesting(Clock clock);
  void setLimitForTesting(std::size_t bytes);
  // Drops every entry and restores the clock and the limit.
  void resetForTesting();

 private:
  struct Entry {
    std::chrono::steady_clock::time_point stored;
    std::uint64_t order;  // store sequence: the lowest was stored longest ago
    std::shared_ptr<const std::string> body;
  };
  std::chrono::steady_clock::time_point now() const;
  void erase(std::map<std::string, Entry>::iterator entry);

  std::recursive_mutex mutex_;
  std::map<std::string, Entry> entries_;         // Guarded by mutex_.
  std::map<std::uint64_t, std::string> byAge_;   // order → URL. Guarded by mutex_.
  std::uint64_t nextOrder_ = 0;                  // Guarded by mutex_.
  std::size_t bytes_ = 0;                        // Guarded by mutex_.
  std::size_t limit_ = kLimit;            // Guarded by mutex_.
  Clock clock_;                                  // Guarded by mutex_.
};

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace varnok::net {

// Remembers the answer of a slow check for `ttlSeconds`. A check without an answer (nullopt)
// is asked again at the next call.
struct CachedCheck {
  std::optional<bool> get(const std::function<std::optional<bool>()>& check);

  std::int64_t ttlSeconds = 30;
  std::chrono::steady_clock::time_point lastRefresh{};
  std::recursive_mutex lock;
  std::optional<bool> value;
};

}  // namespace varnok::net

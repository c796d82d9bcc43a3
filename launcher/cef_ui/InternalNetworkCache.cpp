/*
 * Keeps two maps in step under one lock: the bodies by URL, and an index from store sequence to
 * URL that gives the next entry to drop. A running byte total decides when to drop, so each
 * removal of a single entry goes through erase, which updates all three.
 */
#include "launcher/cef_ui/InternalNetworkCache.h"

const std::size_t InternalNetworkCache::kLimit = QUILL_CONTENT_CACHE_BYTES;

InternalNetworkCache& InternalNetworkCache::instance() {
  static InternalNetworkCache cache;
  return cache;
}

std::chrono::steady_clock::time_point InternalNetworkCache::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::optional<std::shared_ptr<const std::string>> InternalNetworkCache::lookup(
    const std::string& url, bool fresh) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(url);
  if (found == entries_.end()) return std::nullopt;
  // An entry exactly 600 seconds old is still fresh. A stale one is left in place, where a lookup
  // without `fresh` can still find it.
  if (fresh && now() > found->second.stored + kFreshness) return std::nullopt;
  return found->second.body;
}

bool InternalNetworkCache::store(const std::string& url, std::shared_ptr<const std::string> body) {
  std::lock_guard lock(mutex_);
  if (body->size() > limit_) return false;
  if (const auto old = entries_.find(url); old != entries_.end()) erase(old);
  // With a limit of 100 and bodies of 50 and 30 stored in that order, storing 40 would give 120,
  // so the 50 is dropped and the total becomes 70.
  while (bytes_ + body->size() > limit_ && !byAge_.empty()) {
    erase(entries_.find(byAge_.begin()->second));
  }
  bytes_ += body->size();
  const std::uint64_t order = nextOrder_++;
  byAge_.emplace(order, url);
  entries_.emplace(url, Entry{now(), order, std::move(body)});
  return true;
}

// The entry must be in both maps. Its size and sequence number are read before the last line
// destroys it.
void InternalNetworkCache::erase(std::map<std::string, Entry>::iterator entry) {
  bytes_ -= entry->second.body->size();
  byAge_.erase(entry->second.order);
  entries_.erase(entry);
}

void InternalNetworkCache::setClockForTesting(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

// Drops nothing by itself; a lowered limit takes effect at the next store.
void InternalNetworkCache::setLimitForTesting(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  limit_ = bytes;
}

void InternalNetworkCache::resetForTesting() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  byAge_.clear();
  bytes_ = 0;
  limit_ = kLimit;
  clock_ = nullptr;
}

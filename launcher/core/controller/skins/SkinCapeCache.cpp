/*
 * Answers profile lookups from a map of timestamped entries and lets one thread per account fetch
 * a missing one. getOrFetch() claims the account in inFlight_, fetches unlocked, stores the
 * result, then gives up the claim and wakes the waiters. Both containers are touched only under
 * mutex_.
 */
#include "launcher/core/controller/skins/SkinCapeCache.h"

#include <utility>

namespace controller {

SkinCapeCache::SkinCapeCache(std::chrono::seconds ttl, Clock clock)
    : ttl_(ttl), clock_(std::move(clock)) {}

std::optional<SkinCapeCacheEntry> SkinCapeCache::find(const std::string& localId) {
  std::lock_guard<std::mutex> held(mutex_);
  return findLocked(localId);
}

// The caller holds mutex_. With a ttl of 60 s, an entry stored at second 0 is still returned at 60
// and dropped after it.
std::optional<SkinCapeCacheEntry> SkinCapeCache::findLocked(const std::string& localId) {
  const auto it = entries_.find(localId);
  if (it == entries_.end())
    return std::nullopt;
  if (clock_() > it->second.storedAt + ttl_) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.entry;
}

std::optional<SkinCapeCacheEntry> SkinCapeCache::getOrFetch(const std::string& localId,
                                                            const Fetch& fetch) {
  {
    std::unique_lock<std::mutex> held(mutex_);
    // A woken waiter must look again: if the fetch failed, the first one to insert the id becomes
    // the next fetcher.
    for (;;) {
      if (auto found = findLocked(localId))
        return found;
      if (inFlight_.insert(localId).second)
        break;
      fetched_.wait(held, [&] { return inFlight_.count(localId) == 0; });
    }
  }
  // Whatever the fetch does, the account's waiters are let go.
  struct Release {
    SkinCapeCache& cache;
    const std::string& id;
    ~Release() {
      {
        std::lock_guard<std::mutex> held(cache.mutex_);
        cache.inFlight_.erase(id);
      }
      cache.fetched_.notify_all();
    }
  } release{*this, localId};
  std::optional<SkinCapeCacheEntry> entry = fetch(localId);
  // Stored before Release runs, so that a woken waiter finds the entry.
  if (entry)
    store(localId, *entry);
  return entry;
}

void SkinCapeCache::store(const std::string& localId, SkinCapeCacheEntry entry) {
  std::lock_guard<std::mutex> held(mutex_);
  entries_[localId] = Stored{clock_(), std::move(entry)};
}

}  // namespace controller

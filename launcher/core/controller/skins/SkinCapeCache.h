#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/core/controller/skins/Cape.h"
#include "launcher/core/model/quillmere_java/Skins.h"

namespace controller {

// What a game profile wears and owns, with the images embedded.
struct SkinCapeCacheEntry {
  model::quillmere_java::Skin skin;               // worn, or a copy of a default skin
  std::vector<model::quillmere_java::Cape> capes;  // those whose image arrived, in profile order
};

// The profile results per account (local id), each valid for `ttl` after it was stored; an
// expired one is dropped when a lookup finds it. A cached entry is answered without looking at
// the account, so it may outlive the account's removal or its token by up to `ttl`.
//
// The lock is never held while fetching: one fetch per account runs at a time and other
// readers of that account wait for it (then take its entry, or fetch themselves when it
// failed), while readers of other accounts and store() go on. Any thread.
class SkinCapeCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Fetch = std::function<std::optional<SkinCapeCacheEntry>(const std::string& localId)>;

  explicit SkinCapeCache(std::chrono::seconds ttl, Clock clock = std::chrono::steady_clock::now);
  SkinCapeCache(const SkinCapeCache&) = delete;
  SkinCapeCache& operator=(const SkinCapeCache&) = delete;

  std::optional<SkinCapeCacheEntry> find(const std::string& localId);
  // The valid entry, else the fetched one, which is then stored; nothing when the fetch fails
  // (and nothing is stored).
  std::optional<SkinCapeCacheEntry> getOrFetch(const std::string& localId, const Fetch& fetch);
  // Inserts or replaces the entry, valid from now.
  void store(const std::string& localId, SkinCapeCacheEntry entry);

 private:
  struct Stored {
    std::chrono::steady_clock::time_point storedAt;
    SkinCapeCacheEntry entry;
  };
  std::optional<SkinCapeCacheEntry> findLocked(const std::string& localId);

  const std::chrono::seconds ttl_;
  const Clock clock_;
  std::mutex mutex_;
  std::condition_variable fetched_;
  std::map<std::string, Stored> entries_;  // Guarded by mutex_.
  std::set<std::string> inFlight_;         // accounts being fetched; Guarded by mutex_.
};

}  // namespace controller

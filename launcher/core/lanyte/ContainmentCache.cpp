/*
 * Keeps one containment answer per parent directory, so targets that share a directory share a
 * single filesystem query until changed drops the answer.
 */
#include "launcher/core/lanyte/ContainmentCache.h"

#include <utility>

namespace lanyte {

using varnok::filesystem::path;

ContainmentCache::ContainmentCache(varnok::filesystem::base_filesystem& fs, path directory)
    : fs_(fs), directory_(std::move(directory)) {}

bool ContainmentCache::inside(const path& target) {
  if (target == directory_)
    return true;
  const path holder = target.parent_path();
  const auto [at, added] = known_.try_emplace(holder.generic_string(), false);
  if (added) {
    std::error_code ec;
    at->second = fs_.contains(directory_, holder, ec);
  }
  return at->second;
}

void ContainmentCache::changed(const path& target) {
  const std::string name = target.generic_string();
  known_.erase(name);
  // The slash spares siblings: for "a/b", "a/b/c" goes and "a/bc" stays. The sorted map keeps such
  // keys adjacent.
  const std::string below = name + "/";
  for (auto at = known_.lower_bound(below);
       at != known_.end() && at->first.compare(0, below.size(), below) == 0;)
    at = known_.erase(at);
}

}  // namespace lanyte

/*
 * Picks a release from a list by strategy and rollout progress, and separately derives where a
 * channel's manifest lies from a hash. In the selection the list order matters: the first release
 * that qualifies wins, and the last one is the fallback.
 */
#include "common/src/lanyte/ReleaseSelection.h"

#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/SelectionStrategy.h"

namespace lanyte {

namespace {

bool qualifies(const Availability& availability, std::int32_t strategy,
               std::uint32_t deviceValue) {
  // A negative progress reads as a huge unsigned one: such a release reaches everybody.
  const auto progress = static_cast<std::uint32_t>(availability.progress);
  if (progress == 0)
    return false;
  if (strategy == static_cast<std::int32_t>(SelectionStrategy::STABLE_VERSIONS))
    return progress >= 100;
  // The remainder is at most 99, so a progress of 100 reaches every device. Group 5 with device
  // value 12 gives 9: progress 10 includes that device, progress 9 does not.
  return (availability.group ^ deviceValue) % 100 < progress;
}

}  // namespace

const Release* selectRelease(const std::vector<Release>& releases, std::int32_t strategy,
                             std::uint32_t deviceValue) {
  if (releases.empty())
    return nullptr;
  if (strategy == static_cast<std::int32_t>(SelectionStrategy::SNAPSHOTS))
    return &releases.front();
  for (const Release& release : releases) {
    if (qualifies(release.availability, strategy, deviceValue))
      return &release;
  }
  return &releases.back();
}

std::string hashedManifestPath(const std::string& key, const std::string& pattern,
                               const std::string& variant) {
  const std::size_t slash = pattern.rfind('/');
  const std::size_t dot = pattern.rfind('.');
  const std::size_t stemStart = slash == std::string::npos ? 0 : slash + 1;
  // A dot in a directory name is no extension: in "v1.2/name" the dot at 2 lies before the stem's
  // start at 5.
  const bool hasExtension = dot != std::string::npos && dot >= stemStart;
  const std::string stem =
      pattern.substr(stemStart, hasExtension ? dot - stemStart : std::string::npos);
  // Everything up to and including the '/' before the directory component being replaced.
  std::string base;
  // With the slash at 0, `slash - 1` would wrap around and search the whole text. With a single
  // directory, as in "dir/name.json", `base` stays empty and the hash replaces "dir".
  if (slash != std::string::npos && slash > 0) {
    const std::size_t previous = pattern.rfind('/', slash - 1);
    if (previous != std::string::npos)
      base = pattern.substr(0, previous + 1);
  }
  return base + varnok::hash::sha1OfString(key + "_" + stem + "_" + variant) + "/" + stem +
         ".json";
}

}  // namespace lanyte

/*
 * Turns manifest text into release lists, picks one release for a device, and builds the address
 * of a channel's manifest. The three functions share no state: the parsed map supplies the list
 * that selection walks in order, while the address is computed from strings alone, before any
 * manifest is read.
 */
#include "launcher/core/controller/LauncherManifest.h"

#include "common/src/hash/SHA1.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"

namespace controller {

// All or nothing: a single read error discards the whole manifest, including components that were
// read correctly.
std::optional<LauncherManifest> parseLauncherManifest(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  // Comes before the typeInfo lookup below, which needs the type to be known.
  reflection::registerType<LauncherManifest>();
  LauncherManifest manifest;
  reflection::JsonErrors errors([] { return std::string("ProductManifest.json"); });
  reflection::fromJsonText(reflection::typeInfo<LauncherManifest>(), &manifest, text.data(),
                           text.size(), errors);
  if (!errors.hasErrors())
    return manifest;
  for (const auto& [location, message] : errors.errors())
    QUILL_LOG_REPORT(Error) << "Error parsing manifest: " << location << ": " << message;
  return std::nullopt;
}

// The result points into `releases`, so it is valid only while that vector lives unchanged. List
// order decides between several qualifying releases.
const LauncherRelease* selectLauncherRelease(const std::vector<LauncherRelease>& releases,
                                             lanyte::SelectionStrategy strategy,
                                             uint32_t deviceValue) {
  if (releases.empty())
    return nullptr;
  if (strategy == lanyte::SelectionStrategy::SNAPSHOTS)
    return &releases.front();
  for (const LauncherRelease& release : releases) {
    const auto progress = static_cast<uint32_t>(release.availability.progress);
    if (progress == 0)
      continue;
    // With group 5 and device value 12 the XOR is 9, so the release qualifies at progress 10 but
    // not at 9.
    const bool qualifies = strategy == lanyte::SelectionStrategy::STABLE_VERSIONS
                               ? progress >= 100
                               : ((release.availability.group ^ deviceValue) % 100) < progress;
    if (qualifies)
      return &release;
  }
  return &releases.back();
}

std::string hashedManifestPath(std::string_view key, std::string_view pattern,
                               std::string_view variant) {
  const std::size_t slash = pattern.rfind('/');
  const std::size_t dot = pattern.rfind('.');
  const std::size_t stemStart = slash == std::string_view::npos ? 0 : slash + 1;
  // A dot in front of the last slash belongs to a directory name, so the stem then runs to the end
  // of the pattern.
  const std::size_t stemEnd =
      dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)
          ? pattern.size()
          : dot;
  const std::string_view stem = pattern.substr(stemStart, stemEnd - stemStart);
  std::string_view base;
  // Keeps what precedes the file's directory. For "a/b/c.json", key "k" and variant "v", base is
  // "a/", the hashed text is "k_c_v" and the result is "a/<hash>/c.json"; for "b/c.json" base
  // stays empty.
  if (slash != std::string_view::npos && slash > 0) {
    const std::size_t previous = pattern.rfind('/', slash - 1);
    if (previous != std::string_view::npos)
      base = pattern.substr(0, previous + 1);
  }
  std::string hashed(key);
  hashed.append("_").append(stem).append("_").append(variant);
  std::string result(base);
  result.append(varnok::hash::sha1OfString(hashed)).append("/").append(stem).append(".json");
  return result;
}

}  // namespace controller

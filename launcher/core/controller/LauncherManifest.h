#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/Downloadable.h"
#include "launcher/core/model/SelectionStrategy.h"

// The launcher manifest of the delivery service as the launcher's own update check reads it:
// component names to release lists. Stateless; any thread.
namespace controller {

struct LauncherReleaseAvailability : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LauncherReleaseAvailability);
  uint32_t group = 0;
  QUILL_FIELD(group, "group");
  int32_t progress = 0;  // rollout percentage; 0 not released, 100 or more everyone
  QUILL_FIELD(progress, "progress");
};

struct LauncherReleaseVersion : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LauncherReleaseVersion);
  std::string name;
  QUILL_FIELD(name, "name");
  std::string released;
  QUILL_FIELD(released, "released");
};

struct LauncherRelease : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LauncherRelease);
  LauncherReleaseAvailability availability;
  QUILL_FIELD(availability, "availability");
  lanyte::Downloadable manifest;
  QUILL_FIELD(manifest, "manifest");
  LauncherReleaseVersion version;
  QUILL_FIELD(version, "version");
};

using LauncherManifest = std::map<std::string, std::vector<LauncherRelease>>;

// The manifest, or none (each error logged) for an empty text, a text that is not JSON, or one
// that does not read strictly (an unknown key, a wrong type, a number out of range).
[[nodiscard]] std::optional<LauncherManifest> parseLauncherManifest(std::string_view text);

// One release of the list: SNAPSHOTS the first; otherwise, skipping releases whose progress is
// 0, STABLE_VERSIONS the first with progress at least 100 and every other strategy the first
// for which (group XOR deviceValue) modulo 100 is below the progress (both unsigned); the last
// release when none qualifies; null for an empty list.
[[nodiscard]] const LauncherRelease* selectLauncherRelease(
    const std::vector<LauncherRelease>& releases, lanyte::SelectionStrategy strategy,
    uint32_t deviceValue);

// The address of a channel's manifest: `pattern` with the directory above its file name
// replaced by the SHA-1 (hex) of key + "_" + file stem + "_" + variant, and the extension
// ".json".
[[nodiscard]] std::string hashedManifestPath(std::string_view key, std::string_view pattern,
                                             std::string_view variant);

}  // namespace controller

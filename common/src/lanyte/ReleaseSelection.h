#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/src/lanyte/Manifests.h"

// Choosing a release from a release list and addressing the manifest of a channel. Stateless:
// callable from any thread.
namespace lanyte {

// The release of `releases` that `strategy` (a SelectionStrategy value; an unknown one counts
// as CONTROLLED_EXPERIMENT) picks for the device with `deviceValue`: SNAPSHOTS the first
// release; otherwise releases with progress 0 are skipped, STABLE_VERSIONS takes the first with
// progress of at least 100 and CONTROLLED_EXPERIMENT the first with
// (group XOR deviceValue) % 100 < progress (progress as unsigned); the last release when none
// qualifies. Null only for an empty list. The result points into `releases`.
[[nodiscard]] const Release* selectRelease(const std::vector<Release>& releases,
                                           std::int32_t strategy, std::uint32_t deviceValue);

// The location of the manifest of `variant` (a channel): `pattern` with the directory component
// above its file name replaced by the SHA-1 of key + "_" + stem + "_" + variant, and the file
// name by stem + ".json", stem being the file name without its last extension.
// "x/y/*/name.tar.json" with key k and variant v gives "x/y/" sha1("k_name.tar_v") "/name.tar.json".
[[nodiscard]] std::string hashedManifestPath(const std::string& key, const std::string& pattern,
                                             const std::string& variant);

}  // namespace lanyte

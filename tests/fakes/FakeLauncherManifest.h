#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fakes/FakeHttpService.h"

namespace fakes {

// One release of a component in a fake launcher manifest.
struct FakeLauncherRelease {
  std::string versionName;
  std::uint32_t group = 0;
  std::int32_t progress = 100;
};

// The text of a launcher manifest that lists `releases` (in this order) under `component`:
// {"<component>": [{"availability": {"group", "progress"}, "manifest": {"sha1", "size", "url"},
//  "version": {"name", "released"}}, ...]}.
std::string launcherManifestJson(const std::string& component,
                                 const std::vector<FakeLauncherRelease>& releases);

// Answers with `manifest` as "application/json".
Route launcherManifest(std::string manifest);

}  // namespace fakes

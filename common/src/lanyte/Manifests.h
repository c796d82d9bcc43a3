#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/lanyte/Downloadable.h"
#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/reflection/ReflectedField.h"

// The documents of the delivery service: product manifests (component name to release list),
// all-platforms manifests (platform name to product manifest) and files manifests (every entry of
// an installed tree). Plain values; the readers keep no state and run on any thread, once
// registerManifestTypes has run (start-up does it).
namespace lanyte {

// Rollout of a release.
struct Availability : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Availability);
  std::uint32_t group = 0;  // combined with the device value by CONTROLLED_EXPERIMENT
  QUILL_FIELD(group);
  std::int32_t progress = 0;  // percent; 0 not released, 100 or more every device
  QUILL_FIELD(progress);
};

struct ReleaseVersion : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ReleaseVersion);
  std::string name;  // shown and compared by callers
  QUILL_FIELD(name);
  std::string released;  // not interpreted here
  QUILL_FIELD(released);
};

// One element of a release list.
struct Release : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Release);
  Availability availability;
  QUILL_FIELD(availability);
  Downloadable manifest;  // the files manifest of this release
  QUILL_FIELD(manifest);
  ReleaseVersion version;
  QUILL_FIELD(version);
};

// Component name to its releases, in the order selectRelease considers them.
using ComponentReleases = std::map<std::string, std::vector<Release>>;
// Platform name (for example "windows-x64") to its components.
using PlatformComponents = std::map<std::string, ComponentReleases>;

// A parsed product manifest; empty when the text was empty or was rejected.
using product = std::optional<ComponentReleases>;
// A parsed all-platforms manifest; empty when the text was empty or was rejected.
using product_all_platforms = std::optional<PlatformComponents>;

// Kind of a files-manifest entry; names are read without regard to case.
QUILL_ENUM(SourceType, File, Directory, Link);

// One entry of a files manifest.
struct SourceEntry : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SourceEntry);
  // Encoding key ("raw", "lzma" in any case, anything else) to where those bytes are.
  std::map<std::string, Downloadable> downloads;
  QUILL_FIELD(downloads);
  std::optional<std::string> target;  // a Link's target, '/'-separated
  QUILL_FIELD(target);
  bool executable = false;
  QUILL_FIELD(executable);
  SourceType type = SourceType::File;
  QUILL_FIELD(type);
};

// A files manifest: path relative to the install directory ('/'-separated) to its entry.
// Missing or null "files" stays empty: that is no release (an empty list would plan the removal
// of the whole install), unlike an empty object.
struct ReleaseManifest : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ReleaseManifest);
  std::optional<std::map<std::string, SourceEntry>> files;
  QUILL_FIELD(files);
};

// The strict reader of every delivery document: any error of the JSON reader (syntax, a
// duplicate or unknown key, a wrong type, a number out of range, an unknown enum name) rejects
// the whole document, and so do a root that is not an object, comments, text after the
// document and a number with a fraction (every number of these documents is an integer). Each
// error is logged as an Error report
// "Error parsing manifest: ProductManifest.json<location>: <message>".
// Instantiated for ReleaseManifest, ComponentReleases and PlatformComponents.
template <class T>
[[nodiscard]] std::optional<T> parseManifest(std::string_view text);

// Empty text gives an empty result without a log line; otherwise parseManifest.
[[nodiscard]] product parseReleaseManifest(std::string_view text);
[[nodiscard]] product_all_platforms parseProductAllPlatforms(std::string_view text);

// Builds the reflection tables of every manifest type, so that documents can then be read on
// any thread. Called once by the start-up registration of model types.
void registerManifestTypes();

}  // namespace lanyte

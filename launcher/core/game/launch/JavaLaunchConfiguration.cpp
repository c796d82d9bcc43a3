/*
 * Builds up a launch configuration by folding versions into it one at a time and then copying in
 * profile settings. Each applyVersion call works on the result of the calls before it, so versions
 * must be applied from the oldest ancestor to the newest for the newest to win. Libraries go
 * through mergeLibraries, which compares them by coordinate key.
 */
#include "launcher/core/game/launch/JavaLaunchConfiguration.h"

#include <set>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/game/launch/LibraryCoordinates.h"

namespace {

using model::quillmere_java::LibraryDescriptor;

// An empty value means the version says nothing, so the earlier setting stays.
template <class T>
void replaceWhenPresent(std::optional<T>& target, const std::optional<T>& value) {
  if (value)
    target = value;
}

// The libraries of `version` first, then those of `earlier` whose key `version` does not
// list; natives libraries and plain libraries have separate keys.
std::vector<LibraryDescriptor> mergeLibraries(const std::vector<LibraryDescriptor>& version,
                                              const std::vector<LibraryDescriptor>& earlier) {
  std::set<std::string> nativeKeys;
  std::set<std::string> plainKeys;
  const auto keysOf = [&](const LibraryDescriptor& library) -> std::set<std::string>& {
    return library.natives.empty() ? plainKeys : nativeKeys;
  };
  std::vector<LibraryDescriptor> merged;
  merged.reserve(version.size() + earlier.size());
  // Each library is added before its key is tested, so a duplicate inside one version is logged
  // yet both copies stay in the list.
  for (const LibraryDescriptor& library : version) {
    merged.push_back(library);
    const std::string key = LibraryCoordinates(library.name).key();
    if (!keysOf(library).insert(key).second)
      QUILL_LOG(Warning) << "Detected duplicate libraries in version file: " << key;
  }
  // With x and y from earlier versions and a new x in this one, the result is the new x, then the
  // earlier y.
  for (const LibraryDescriptor& library : earlier) {
    if (keysOf(library).count(LibraryCoordinates(library.name).key()) == 0)
      merged.push_back(library);
  }
  return merged;
}

}  // namespace

void JavaLaunchConfiguration::applyVersion(const model::quillmere_java::GameVersionInfo& v) {
  // Assigned on every call, so the last version applied decides.
  vanilla = v.issues.count(model::quillmere_java::GameVersionIssue::modded) == 0;
  replaceWhenPresent(assetIndex, v.assetIndex);
  replaceWhenPresent(assets, v.assets);
  replaceWhenPresent(downloads, v.downloads);
  replaceWhenPresent(logging, v.logging);
  // Plain strings and rules have no separate presence, so empty counts as not stated; a version
  // cannot clear an inherited value this way.
  if (!v.mainClass.empty())
    mainClass = v.mainClass;
  replaceWhenPresent(jar, v.jar);
  if (!v.rules.empty())
    rules = v.rules;
  replaceWhenPresent(javaVersion, v.javaVersion);
  if (!v.id.empty())
    id = v.id;
  if (!v.type.empty())
    type = v.type;
  gameArguments.insert(gameArguments.end(), v.arguments.game.begin(), v.arguments.game.end());
  jvmArguments.insert(jvmArguments.end(), v.arguments.jvm.begin(), v.arguments.jvm.end());
  replaceWhenPresent(quillmereArguments, v.quillmereArguments);
  libraries = mergeLibraries(v.libraries, libraries);
}

void JavaLaunchConfiguration::applyProfile(
    const model::quillmere_java::QuillmereJavaConfiguration& profile) {
  // Unlike the version merge, an absent profile value overwrites and clears what was there.
  gameDir = profile.gameDir;
  javaDir = profile.javaDir;
  logConfig = profile.logConfig;
  logConfigIsXML = profile.logConfigIsXML;
}

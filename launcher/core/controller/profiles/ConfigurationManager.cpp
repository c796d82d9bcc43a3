/*
 * Adds, removes, copies and replaces launch profiles by editing the store's map of ids directly.
 * Every operation opens its write access first and does both its lookup and its change under it,
 * so the id it found or chose still holds when the map is changed. An unknown id leaves the map as
 * it was and comes back as an error value. What a creation or a duplication returns is filled from
 * the entry as stored, with the id and times it ended up with.
 */
#include "launcher/core/controller/profiles/ConfigurationManager.h"

#include <map>

#include "common/src/text/Iso8601.h"
#include "common/src/text/RandomHex.h"

namespace controller::quillmere_java {
namespace {

using model::quillmere_java::LauncherProfilesFile;
using model::quillmere_java::QuillmereJavaConfiguration;
using Profiles = std::map<std::string, QuillmereJavaConfiguration>;

MethodError noSuchConfiguration(const std::string& id) {
  return MethodError(MethodErrorCodes::NO_SUCH_CONFIGURATION, "No such configuration: " + id);
}

std::string freeId(const Profiles& profiles) {
  std::string id = varnok::text::generateRandomString();
  while (profiles.count(id) != 0)
    id = varnok::text::generateRandomString();
  return id;
}

bool nameTaken(const Profiles& profiles, const std::string& name) {
  for (const auto& [id, profile] : profiles) {
    if (profile.name == name)
      return true;
  }
  return false;
}

ConfigurationInfo info(const std::string& id, const QuillmereJavaConfiguration& configuration) {
  ConfigurationInfo result;
  result.id = id;
  result.configuration = configuration;
  return result;
}

}  // namespace

ConfigurationInfo ConfigurationManager::createConfiguration(
    const QuillmereJavaConfiguration& configuration) {
  LauncherProfilesFile::WriteAccess access;
  Profiles& profiles = access.get().profiles;
  const std::string id = freeId(profiles);
  // The reference is bound to the entry in the map, so the times set below reach both the store
  // and the returned info.
  QuillmereJavaConfiguration& stored = profiles[id] = configuration;
  stored.created = varnok::text::currentTimeIso8601();
  if (stored.lastUsed.empty())
    stored.lastUsed = *stored.created;
  return info(id, stored);
}

std::optional<MethodError> ConfigurationManager::deleteConfiguration(const std::string& id) {
  LauncherProfilesFile::WriteAccess access;
  if (access.get().profiles.erase(id) == 0)
    return noSuchConfiguration(id);
  return std::nullopt;
}

MethodResult<ConfigurationInfo> ConfigurationManager::duplicateConfiguration(const std::string& id) {
  LauncherProfilesFile::WriteAccess access;
  Profiles& profiles = access.get().profiles;
  const auto original = profiles.find(id);
  if (original == profiles.end())
    return noSuchConfiguration(id);
  // Times, icon and version come along unchanged; only the name and the id differ from the
  // original.
  QuillmereJavaConfiguration copy = original->second;
  // Counts up until no profile has the name: with "Test" and "Test (2)" stored, copying "Test"
  // gives "Test (3)". Copying "Test (2)" gives "Test (2) (2)", since the number is added to the
  // whole name.
  for (int n = 2;; ++n) {
    std::string name = original->second.name + " (" + std::to_string(n) + ")";
    if (!nameTaken(profiles, name)) {
      copy.name = std::move(name);
      break;
    }
  }
  const std::string newId = freeId(profiles);
  return info(newId, profiles[newId] = std::move(copy));
}

MethodResult<ConfigurationReference> ConfigurationManager::updateConfiguration(
    const std::string& id, const QuillmereJavaConfiguration& configuration) {
  LauncherProfilesFile::WriteAccess access;
  Profiles& profiles = access.get().profiles;
  const auto stored = profiles.find(id);
  if (stored == profiles.end())
    return noSuchConfiguration(id);
  // `created` and `lastUsed` are taken from the argument too, so a caller changing one field must
  // pass the others along.
  stored->second = configuration;
  ConfigurationReference reference;
  reference.id = id;
  return reference;
}

}  // namespace controller::quillmere_java

#pragma once

#include <optional>
#include <string>

#include "launcher/core/controller/ConfigurationParameters.h"
#include "launcher/core/controller/MethodResult.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

namespace controller::quillmere_java {

// Creates, deletes, duplicates and updates single launch profiles in the LauncherProfilesFile
// store. Each operation holds one write access on the store for its whole run, so the store's
// listeners (the save of launcher_profiles.json among them) run at its end, after a failed
// operation too. No state of its own; callable from any thread, and inside a write access the
// calling thread already holds.
class ConfigurationManager {
 public:
  // Stores a copy under a new id (32 lower-case hexadecimal digits, drawn again while taken),
  // with `created` set to now and an empty `lastUsed` set to the same text.
  ConfigurationInfo createConfiguration(const model::quillmere_java::QuillmereJavaConfiguration& configuration);
  // NO_SUCH_CONFIGURATION for an unknown id.
  std::optional<MethodError> deleteConfiguration(const std::string& id);
  // A copy under a new id, named after the original with the first free " (N)", N from 2.
  MethodResult<ConfigurationInfo> duplicateConfiguration(const std::string& id);
  // Replaces every field of the profile.
  MethodResult<ConfigurationReference> updateConfiguration(
      const std::string& id, const model::quillmere_java::QuillmereJavaConfiguration& configuration);
};

}  // namespace controller::quillmere_java

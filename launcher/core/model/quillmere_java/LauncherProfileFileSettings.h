#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/PersistentRecord.h"
#include "common/src/lanyte/SelectionStrategy.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

namespace controller::quillmere_java {

// A second, narrower reading of "launcher_profiles.json" for the values that older launchers
// kept there and that now belong to the launcher settings. Only read. Version 0: a file this
// launcher saved carries version 3 and is refused, so only files of older launchers are read.
struct LauncherProfileFileSettings
    : model::PersistentRecord<LauncherProfileFileSettings> {
  QUILL_REFLECTED_STRUCT(LauncherProfileFileSettings);

  std::string fileName() const override;

  model::quillmere_java::ProfilesFileSettings settings;  // only "locale" and "channel" are used
  QUILL_FIELD(settings);
  std::optional<std::vector<std::string>> customChannels;
  QUILL_FIELD(customChannels);
  std::optional<lanyte::SelectionStrategy> updateStrategy;
  QUILL_FIELD(updateStrategy);
};

}  // namespace controller::quillmere_java

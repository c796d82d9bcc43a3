#pragma once

#include <map>
#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/PersistentRecord.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

namespace model::quillmere_java {

// "launcher_profiles_microsoft_store.json": the profiles the store edition kept in a file of its
// own; only read, to take them over into the profiles file. Version 0, no upgrade steps.
struct MSStoreLauncherProfilesFile : PersistentRecord<MSStoreLauncherProfilesFile> {
  QUILL_REFLECTED_STRUCT(MSStoreLauncherProfilesFile);

  std::string fileName() const override;

  std::map<std::string, QuillmereJavaConfiguration> profiles;
  QUILL_FIELD(profiles);
};

}  // namespace model::quillmere_java

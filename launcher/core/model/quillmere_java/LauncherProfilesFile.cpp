#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

namespace model::quillmere_java {

bool LauncherProfilesFile::upgradeDocument(Json::Value& document, int32_t version) {
  // A document that is no object cannot be given a version; it fails instead of throwing.
  if (!document.isObject()) return false;
  if (version < 3) document["version"] = 3;
  return true;
}

std::string LauncherProfilesFile::fileName() const { return "launcher_profiles.json"; }

}  // namespace model::quillmere_java

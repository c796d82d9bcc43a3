#include "launcher/core/model/quillmere_java/MSStoreLauncherProfilesFile.h"

#include "common/src/reflection/JsonConversion.h"

namespace model::quillmere_java {

std::string MSStoreLauncherProfilesFile::fileName() const {
  return "launcher_profiles_microsoft_store.json";
}

Json::Value MSStoreLauncherProfilesFile::toJson() const { return reflection::toJson(*this); }

}  // namespace model::quillmere_java

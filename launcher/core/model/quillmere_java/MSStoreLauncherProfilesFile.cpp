/*
 * Gives the store edition's profiles record a file name of its own.
 */
#include "launcher/core/model/quillmere_java/MSStoreLauncherProfilesFile.h"

namespace model::quillmere_java {

std::string MSStoreLauncherProfilesFile::fileName() const {
  return "launcher_profiles_microsoft_store.json";
}

}  // namespace model::quillmere_java

/*
 * Names the file this record is read from, which LauncherProfilesFile also uses.
 */
#include "launcher/core/model/quillmere_java/LauncherProfileFileSettings.h"

namespace controller::quillmere_java {

std::string LauncherProfileFileSettings::fileName() const { return "launcher_profiles.json"; }

}  // namespace controller::quillmere_java

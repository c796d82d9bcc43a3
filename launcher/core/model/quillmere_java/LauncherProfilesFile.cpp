#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

#include "common/src/reflection/JsonConversion.h"

namespace model::quillmere_java {

ProfilesFileSettings::ProfilesFileSettings()
    : ProfilesFileSettings(ConfigurationSortMode::ByLastPlayed, false, true, true, false, false,
                           false, false, true, false, false) {}

ProfilesFileSettings::ProfilesFileSettings(ConfigurationSortMode profileSorting, bool showMenu,
                                           bool enableAnalytics, bool crashAssistance,
                                           bool keepLauncherOpen, bool showGameLog,
                                           bool enableAdvanced, bool enableSnapshots,
                                           bool enableReleases, bool enableHistorical,
                                           bool soundOn)
    : profileSorting(profileSorting),
      showMenu(showMenu),
      enableAnalytics(enableAnalytics),
      crashAssistance(crashAssistance),
      keepLauncherOpen(keepLauncherOpen),
      showGameLog(showGameLog),
      enableAdvanced(enableAdvanced),
      enableSnapshots(enableSnapshots),
      enableReleases(enableReleases),
      enableHistorical(enableHistorical),
      soundOn(soundOn) {}

bool LauncherProfilesFile::upgradeDocument(Json::Value& document, int32_t version) {
  // A document that is no object cannot be given a version; it fails instead of throwing.
  if (!document.isObject()) return false;
  if (version < 3) document["version"] = 3;
  return true;
}

bool LauncherProfilesFile::upgrade(Json::Value& document, int32_t version) {
  return upgradeDocument(document, version);
}

int32_t LauncherProfilesFile::currentVersion() const { return 3; }

std::string LauncherProfilesFile::fileName() const { return "launcher_profiles.json"; }

Json::Value LauncherProfilesFile::toJson() const { return reflection::toJson(*this); }

}  // namespace model::quillmere_java

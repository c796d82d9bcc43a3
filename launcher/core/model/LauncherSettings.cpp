/*
 * Brings a settings document from version 0 to 1 and names its file. The member upgrade passes
 * this object's own flag as the fallback for the static step.
 */
#include "launcher/core/model/LauncherSettings.h"

namespace model {

bool LauncherSettings::upgradeDocument(Json::Value& document, int32_t version,
                                       bool useArm64JreIfSupported) {
  if (!document.isObject()) return false;
  if (version == 0) {
    document["version"] = 1;
    const Json::Value* current = document.find("useArm64JreIfSupported",
                                               "useArm64JreIfSupported" + 22);
    // An existing boolean wins over the fallback; a string or null is overwritten.
    if (current == nullptr || !current->isBool())
      document["useArm64JreIfSupported"] = useArm64JreIfSupported;
  }
  // Other versions pass through unchanged, so 2 yields false.
  return readDataVersion(document) == 1;
}

bool LauncherSettings::upgrade(Json::Value& document, int32_t version) {
  return upgradeDocument(document, version, useArm64JreIfSupported);
}

std::string LauncherSettings::fileName() const { return "launcher_settings.json"; }

}  // namespace model

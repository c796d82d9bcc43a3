/*
 * Turns the C arguments of the loading program into process-wide state, then hands control to one
 * LauncherMain. Null texts are dealt with here or passed to the controller, so no std::string is
 * built from null.
 */
#include "launcher/application/Exports.h"

#include <string_view>

#include "common/src/logging/LogSystem.h"
#include "launcher/application/LauncherMain.h"
#include "launcher/application/Licences.h"
#include "launcher/application/ModelInitialisation.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/model/Versions.h"

int GetABIVersion() {
  return 1;
}

void SetBootstrapLicenseInfo(const char* licences) {
  if (licences != nullptr)
    addLicenceNotices(licences);
}

void SetBootstrapVersionInfo(const char* name, const char* commit, const char* time) {
  // Needed here as well as in LauncherMain::run, because this setter writes a model before the run
  // begins.
  initModelTypes();
  model::Versions::WriteAccess access;
  access.get().bootstrap =
      model::VersionInfo(name != nullptr ? name : "", commit != nullptr ? commit : "",
                         time != nullptr ? time : "");
}

bool SetLauncherType(const char* type) {
  if (type == nullptr)
    return false;
  // Built only after the null check, as string_view cannot take null. The match is exact:
  // "Unified" gives false and leaves the type unchanged.
  const std::string_view name = type;
  // Both names select the one application type this library knows: 0, the launcher.
  if (name != "quillmere" && name != "unified")
    return false;
  controller::LauncherController::setLauncherType(0);
  return true;
}

void SetLogger(std::shared_ptr<logging::LogSystem>* logSystem) {
  // An empty shared_ptr is ignored like a null pointer, leaving the current log system in place.
  if (logSystem != nullptr && *logSystem != nullptr)
    setExternalLogSystem(*logSystem);
}

void SetUpdateManifestURL(const char* url) {
  controller::LauncherController::setUpdateManifestUrl(url);
}

int RunLauncher(const char* workDir, void* /*instance*/, const char* lockDir, int argc, char** argv) {
  // A local object, so its destructor releases the services before the caller regains control,
  // even when run() returns early.
  LauncherMain launcher(workDir != nullptr ? workDir : "", lockDir != nullptr ? lockDir : "", argc,
                        argv);
  return launcher.run();
}

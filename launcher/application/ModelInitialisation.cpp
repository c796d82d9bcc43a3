/*
 * Registers the model types once, then writes what start-up knows about the build, the system and
 * the launch defaults into the global model stores. One fact crosses between stores: whether a
 * bootstrap version is present decides the update method, so that version has to be stored before
 * initializeModels runs. The crash-report contexts are copies taken at the moment of the call, so
 * later changes to the stores do not reach them until it is called again.
 */
#include "launcher/application/ModelInitialisation.h"

#include <string>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/text/Base64.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/core/model/Constants.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/Versions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace {

bool modelTypesRegistered = false;

constexpr std::size_t kClientIdLimit = 64;

// A copy of T's store value, read under its lock without telling the listeners.
template <class T>
T snapshot() {
  typename T::WriteAccess access;
  return access.peek();
}

}  // namespace

void initModelTypes() {
  if (modelTypesRegistered)
    return;
  // Set before the registration, so a call arriving from within it returns at once instead of
  // registering twice.
  modelTypesRegistered = true;
  model::registerModelTypes();
  QUILL_LOG_BREADCRUMB(Info, startup) << "Initiated models";
}

void initializeModels(varnok::filesystem::base_filesystem& filesystem,
                      const varnok::filesystem::path& workDirectory,
                      const varnok::filesystem::path& applicationDirectory,
                      bool disableGPU,
                      bool debugGPU) {
  const BuildInfo& build = buildInfo();
  bool bootstrapped = false;
  {
    // Each store's access ends with its own block, so no two are held at a time. The bootstrap
    // record is only read here, and its presence leaves the block as a plain bool.
    model::Versions::WriteAccess access;
    model::Versions& versions = access.get();
    versions.core = model::VersionInfo(build.version, build.commitHash, build.buildTime);
    bootstrapped = versions.bootstrap.has_value();
  }

  const std::string architecture = getArchitectureName();
  {
    model::SystemInfo::WriteAccess access;
    model::SystemInfo& info = access.get();
    // The real system: products and version-file rules are matched against it.
    info.name = platform::platformFacts().osName;
    info.platform = platform::platformFacts().osName;
    info.version = getOSVersionString();
    info.displayName = platform::platformFacts().productName;
    info.kernel = platform::platformFacts().kernel;
    info.arch = architecture;
    info.languages = getPreferredUILanguages();
    info.workDir = workDirectory.string();
    info.appDir = applicationDirectory.string();
    info.updateMethod = bootstrapped ? "restart" : "manual";
    info.capabilities.clipboard = true;
    info.capabilities.fileDialogs = true;
    varnok::filesystem::path clientIdFile = workDirectory;
    clientIdFile /= varnok::filesystem::path("clientId.txt");
    // The limit applies to the encoded text, where 4 characters stand for 3 bytes: a 36-byte id
    // gives 48 characters and stays whole, a 60-byte id gives 80 and is cut to 64, keeping its
    // first 48 bytes.
    info.clientId =
        varnok::text::base64Encode(getClientId(filesystem, clientIdFile.string(), false))
            .substr(0, kClientIdLimit);
  }

  {
    model::Constants::WriteAccess access;
    model::Constants& constants = access.get();
    constants.defaultGameDirectory = workDirectory.string();
    constants.defaultJavaExecutable.clear();
    // A substring test: "x86_64" and "aarch64" both contain "64" and get the 64-bit arguments,
    // while "i686" gets the 32-bit ones.
    constants.defaultJVMArguments = std::string(
        architecture.find("64") != std::string::npos ? defaultJvmArguments64
                                                     : defaultJvmArguments32);
    constants.debugGPU = debugGPU;
    constants.disableGPUCommandLine = disableGPU;
  }
}

void attachCrashReportContexts() {
  SentryAPI* reporter = SentryAPI::instance();
  if (reporter == nullptr)
    return;
  reporter->setExtra("system_info", snapshot<model::SystemInfo>());
  reporter->setExtra("settings", snapshot<model::LauncherSettings>());
  // Only the settings member of the copied profiles file is handed on.
  reporter->setExtra("profiles_settings",
                     snapshot<model::quillmere_java::LauncherProfilesFile>().settings);
}

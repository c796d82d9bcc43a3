// The controller methods of launch profiles and game versions.
#include <sstream>
#include <string>
#include <string_view>

#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"
#include "launcher/core/controller/LauncherControllerPrivate.h"
#include "launcher/core/controller/PagePathRoots.h"
#include "launcher/core/controller/profiles/ConfigurationManager.h"
#include "launcher/core/controller/versions/GameVersionManager.h"

namespace controller {
namespace {

using model::quillmere_java::QuillmereJavaConfiguration;
using varnok::filesystem::path;

// The managers exist only in the process that runs the launcher.
MethodError noManager() {
  return MethodError(MethodErrorCodes::OPERATION_FAILED,
                     "Launch profiles and versions are kept by the launcher's own process");
}

// JVM options that make the JVM run a program or load native code of its own accord, and the
// argument files and option files that could carry them. "-javaagent:" loads Java code the
// game's mods need and stays allowed.
struct RefusedOption {
  std::string_view prefix;
  std::string_view name;  // as the page shows it
};
constexpr RefusedOption kRefusedJvmOptions[] = {
    {"-XX:OnError", "-XX:OnError"},
    {"-XX:OnOutOfMemoryError", "-XX:OnOutOfMemoryError"},
    {"-agentpath:", "-agentpath"},
    {"-agentlib:", "-agentlib"},
    {"-Xrun", "-Xrun"},
    {"-XX:Flags=", "-XX:Flags"},
    {"-XX:VMOptionsFile=", "-XX:VMOptionsFile"},
    {"@", "an @ argument file"},
};

// The first refused option among the JVM arguments. Every blank of any kind ends a word here
// and quotes are left out, more than the launch's own split does, so that no quoting or
// spacing hides an option from the check.
const RefusedOption* refusedJvmOption(std::string javaArgs) {
  std::erase(javaArgs, '"');
  std::istringstream words(javaArgs);
  for (std::string word; words >> word;) {
    for (const RefusedOption& refused : kRefusedJvmOptions) {
      if (varnok::text::startsWith(word, refused.prefix))
        return &refused;
    }
  }
  return nullptr;
}

template <class T>
bool changed(const std::optional<T>& value, const std::optional<T>& stored) {
  return value && value != stored;
}

// Why the page may not save `configuration` over `stored` (none for a new profile): a value
// that would make the game's launch run a program, load native code or reach outside the
// launcher's folders. A value the profile already holds was there before the page saw it (the
// user's own file) and is not checked again, so such a profile can still be renamed.
std::optional<MethodError> refusedProfile(varnok::filesystem::base_filesystem& filesystem,
                                          const path& workDir,
                                          const QuillmereJavaConfiguration& configuration,
                                          const QuillmereJavaConfiguration* stored) {
  const QuillmereJavaConfiguration before = stored ? *stored : QuillmereJavaConfiguration();
  if (changed(configuration.javaArgs, before.javaArgs)) {
    if (const RefusedOption* refused = refusedJvmOption(*configuration.javaArgs)) {
      QUILL_LOG_BREADCRUMB(Warning, game) << "Refused JVM arguments holding " << refused->name;
      return MethodError(MethodErrorCodes::INVALID_CONFIG,
                         "The JVM arguments may not hold " + std::string(refused->name) +
                             ": it would let Java run a program or load native code of its own. "
                             "Remove it, then save again");
    }
  }
  if (changed(configuration.gameDir, before.gameDir)) {
    // The game directory becomes a root of what the page may open.
    if (auto refused =
            pageFolderRefusal(filesystem, path::from_native_string(*configuration.gameDir))) {
      QUILL_LOG_BREADCRUMB(Warning, game)
          << "Refused the game directory " << *configuration.gameDir;
      return refused;
    }
  }
  if (changed(configuration.logConfig, before.logConfig)) {
    const path file = path::from_native_string(*configuration.logConfig);
    std::error_code ec;
    const bool inside = file.is_rooted() && filesystem.contains(workDir, file, ec) && !ec &&
                        !filesystem.contains(file, workDir, ec);
    if (!inside) {
      QUILL_LOG_BREADCRUMB(Warning, game) << "Refused the log configuration " << file;
      return MethodError(MethodErrorCodes::INVALID_CONFIG,
                         "The log configuration can only be a file in the launcher's own folder. "
                         "Choose a file there, or none");
    }
  }
  return std::nullopt;
}

}  // namespace

MethodResult<quillmere_java::ConfigurationInfo> LauncherController::Private::createConfiguration(
    const quillmere_java::ConfigurationData& parameters) {
  if (!configurationManager)
    return noManager();
  if (auto refused = refusedProfile(filesystem, workDir, parameters.configuration, nullptr))
    return *refused;
  return configurationManager->createConfiguration(parameters.configuration);
}

MethodResult<quillmere_java::ConfigurationReference>
LauncherController::Private::deleteConfiguration(
    const quillmere_java::ConfigurationReference& parameters) {
  if (!configurationManager)
    return noManager();
  if (auto error = configurationManager->deleteConfiguration(parameters.id))
    return *error;
  return parameters;
}

MethodResult<quillmere_java::ConfigurationInfo>
LauncherController::Private::duplicateConfiguration(
    const quillmere_java::ConfigurationReference& parameters) {
  if (!configurationManager)
    return noManager();
  return configurationManager->duplicateConfiguration(parameters.id);
}

MethodResult<quillmere_java::ConfigurationReference>
LauncherController::Private::updateConfiguration(const quillmere_java::ConfigurationInfo& parameters) {
  if (!configurationManager)
    return noManager();
  std::optional<QuillmereJavaConfiguration> stored;
  {
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    const auto& all = profiles.peek().profiles;
    if (const auto found = all.find(parameters.id); found != all.end())
      stored = found->second;
  }
  if (auto refused = refusedProfile(filesystem, workDir, parameters.configuration,
                                    stored ? &*stored : nullptr))
    return *refused;
  return configurationManager->updateConfiguration(parameters.id, parameters.configuration);
}

MethodResult<model::quillmere_java::GameVersionInfo>
LauncherController::Private::requestFullVersionInfo(const VersionIdParam& parameters) {
  if (!versionManager)
    return noManager();
  MethodResult<model::quillmere_java::GameVersionInfo> details =
      versionManager->requestVersionDetails(parameters.versionId);
  if (!details.ok())
    return details;
  if (auto error = versionManager->fetchParentVersions(*details.value))
    return *error;
  return details;
}

}  // namespace controller

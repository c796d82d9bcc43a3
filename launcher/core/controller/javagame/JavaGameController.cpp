/*
 * Resolves a profile to the version it plays, then either fetches that version's files or
 * assembles a complete launch configuration and passes it on. Both operations begin with
 * playedVersion and stop at the first step that fails, returning that step's error. A launch works
 * on one local configuration object, which the rule check, library resolution, argument building,
 * profile settings and placeholder values go through in that order. Settings and profiles are
 * copied out of their model stores in short scopes, so the later, slower steps hold no store lock.
 */
#include "launcher/core/controller/javagame/JavaGameController.h"

#include <utility>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/javagame/LaunchArguments.h"
#include "launcher/core/controller/versions/GameVersionManager.h"
#include "launcher/core/game/launch/LibraryResolution.h"
#include "launcher/core/game/launch/RuleEvaluation.h"
#include "launcher/core/model/Constants.h"
#include "launcher/core/model/LauncherSettings.h"

namespace controller::quillmere_java {

namespace {

MethodError invalidConfiguration() {
  return MethodError(MethodErrorCodes::INVALID_CONFIG, "Invalid configuration ID");
}

}  // namespace

// Only the pointers are kept, so their targets must outlive this object. The two directories are
// read through them at each launch, not copied here.
JavaGameController::JavaGameController(GameVersionManager* versionManager,
                                       varnok::filesystem::base_filesystem* filesystem,
                                       const varnok::filesystem::path* workDir,
                                       const std::optional<varnok::filesystem::path>* lockDir)
    : versionManager_(versionManager),
      filesystem_(filesystem),
      workDir_(workDir),
      lockDir_(lockDir) {}

// Stored without a lock, so it must not run while a launch may be reading the callback. An empty
// function counts as no callback.
void JavaGameController::setStartGameCallback(StartGameCallback callback) {
  startGameCallback_ = std::move(callback);
}

std::optional<model::quillmere_java::QuillmereJavaConfiguration>
JavaGameController::findConfiguration(const std::string& profileId) {
  {
    // `all` and `found` refer into the store and are valid only while this access lives. The
    // returned copy is made before the access is released, and the block ends before the logging
    // so that an unknown id is not logged under the lock.
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    const auto& all = profiles.peek().profiles;
    if (const auto found = all.find(profileId); found != all.end())
      return found->second;
  }
  QUILL_LOG(Error) << "Invalid configuration id " << profileId;
  QUILL_LOG_REPORT(Error) << "Invalid configuration id";
  return std::nullopt;
}

MethodResult<JavaGameController::PlayedVersion> JavaGameController::playedVersion(
    const std::string& profileId) {
  auto profile = findConfiguration(profileId);
  if (!profile)
    return invalidConfiguration();
  // The profile holds a version type and a last version id. The version manager turns the two into
  // the concrete id that the later requests need.
  MethodResult<std::string> versionId =
      versionManager_->resolveVersionID(profile->type, profile->lastVersionId);
  if (!versionId.ok())
    return *versionId.error;
  // Moving the profile is possible only here, after its type and lastVersionId have been read for
  // the lookup above.
  return PlayedVersion{std::move(*profile), std::move(*versionId.value)};
}

std::optional<MethodError> JavaGameController::downloadConfiguration(const std::string& profileId) {
  const MethodResult<PlayedVersion> played = playedVersion(profileId);
  if (!played.ok())
    return played.error;
  const auto details = versionManager_->requestVersionDetails(played.value->versionId);
  if (!details.ok()) {
    QUILL_LOG(Error) << "While downloading configuration ID: " << profileId
                     << ", Failed to get version details!";
    return details.error;
  }
  // The parents are found through the details just requested, so this step cannot come before that
  // request.
  if (auto error = versionManager_->fetchParentVersions(*details.value)) {
    QUILL_LOG(Error) << "While downloading configuration ID: " << profileId
                     << ", Failed to get parent versions!";
    return error;
  }
  return std::nullopt;
}

std::optional<MethodError> JavaGameController::launchConfiguration(const std::string& profileId,
                                                                   const LaunchUser& user,
                                                                   std::uint32_t instanceId) {
  // Both values are copied in scopes of their own, so the two stores are never held together and
  // neither is held during the version manager calls below.
  std::string defaultJvmArguments;
  {
    model::Constants::WriteAccess constants;
    defaultJvmArguments = constants.peek().defaultJVMArguments;
  }
  std::string language;
  {
    model::LauncherSettings::WriteAccess settings;
    language = settings.peek().locale;
  }
  const MethodResult<PlayedVersion> played = playedVersion(profileId);
  if (!played.ok())
    return played.error;
  // A reference into `played`, which therefore has to stay alive until the end of the launch.
  const model::quillmere_java::QuillmereJavaConfiguration& profile = played.value->profile;
  MethodResult<JavaLaunchConfiguration> merged =
      versionManager_->resolveInheritedVersion(played.value->versionId);
  if (!merged.ok())
    return merged.error;
  JavaLaunchConfiguration configuration = std::move(*merged.value);

  // Checked before libraries and arguments are worked on, so a refused version costs no further
  // work. No feature matcher is given here, unlike for the rules of single arguments in
  // filterArguments.
  if (!evaluateRules(configuration.rules, nullptr)) {
    QUILL_LOG_REPORT(Error) << "Version rules did not match";
    return MethodError(MethodErrorCodes::VERSION_RULES_MISMATCH,
                       "game_starter.will_not_work.description");
  }
  resolveLibraries(configuration.libraries);
  buildLaunchArguments(configuration, profile, defaultJvmArguments);
  configuration.applyProfile(profile);
  // Comes after applyProfile because it reads the id, type and assets from the configuration, and
  // so sees them as the profile's settings left them.
  configuration.substitutions = buildArgumentSubstitutions(profile, user, configuration, language);

  if (!startGameCallback_) {
    QUILL_LOG(Error) << "Request to start the game of configuration ID " << profileId
                     << " dropped: nothing starts games";
    return MethodError(MethodErrorCodes::FAILED_TO_LAUNCH_APPLICATION,
                       "There is nothing to start the game with");
  }
  // The configuration is a local passed by reference: a callback that goes on working after it
  // returns needs its own copy.
  startGameCallback_(configuration, instanceId);
  return std::nullopt;
}

}  // namespace controller::quillmere_java

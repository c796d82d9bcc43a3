#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/src/filesystem/path.h"
#include "launcher/core/controller/MethodError.h"
#include "launcher/core/controller/MethodResult.h"
#include "launcher/core/game/launch/JavaLaunchConfiguration.h"
#include "launcher/core/game/launch/LaunchUser.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

namespace varnok::filesystem {
class base_filesystem;
}

namespace controller::quillmere_java {

class GameVersionManager;

// Turns a launch profile into a launch request: makes sure the version files of the profile's
// version and its parents are there, then builds the launch configuration (the version chain
// merged, the rules checked, libraries, arguments and placeholder values) and hands it with the
// new game instance's id to the start-game callback. It changes no model and no profile; the
// only file it touches itself is the launcher's client id.
//
// Owned by the launcher controller's private part, which also owns what the pointers point to.
// Threads: both operations run on the pool of asynchronous controller methods, two at once for
// two calls; a model store's lock is held only while copying from it, never across a call into
// the version manager or the callback. The callback is set before any call.
class JavaGameController {
 public:
  using StartGameCallback =
      std::function<void(const JavaLaunchConfiguration& configuration, std::uint32_t instanceId)>;

  JavaGameController(GameVersionManager* versionManager,
                     varnok::filesystem::base_filesystem* filesystem,
                     const varnok::filesystem::path* workDir,
                     const std::optional<varnok::filesystem::path>* lockDir);

  void setStartGameCallback(StartGameCallback callback);

  // The profile's version and all its parents fetched; INVALID_CONFIG for an unknown profile,
  // else the version manager's error.
  [[nodiscard]] std::optional<MethodError> downloadConfiguration(const std::string& profileId);

  // Builds the configuration for `user` and hands it to the start-game callback, on this
  // thread; empty once the callback has returned. INVALID_CONFIG for an unknown profile,
  // VERSION_RULES_MISMATCH when the version's rules refuse this computer, the version manager's
  // error when the chain cannot be merged; without a callback FAILED_TO_LAUNCH_APPLICATION.
  [[nodiscard]] std::optional<MethodError> launchConfiguration(const std::string& profileId,
                                                               const LaunchUser& user,
                                                               std::uint32_t instanceId);

  // A copy of the profile, or nothing (logged and reported) for an unknown id.
  [[nodiscard]] std::optional<model::quillmere_java::QuillmereJavaConfiguration> findConfiguration(
      const std::string& profileId);

  // The placeholder values known before the start, by name. Puts the user's access token and
  // session text on the crash reporter's scrub list.
  [[nodiscard]] std::unordered_map<std::string, std::string> buildArgumentSubstitutions(
      const model::quillmere_java::QuillmereJavaConfiguration& profile,
      const LaunchUser& user,
      const JavaLaunchConfiguration& configuration,
      const std::string& language);

 private:
  struct PlayedVersion {
    model::quillmere_java::QuillmereJavaConfiguration profile;
    std::string versionId;
  };

  // The profile and the id of the version it plays; INVALID_CONFIG for an unknown profile.
  MethodResult<PlayedVersion> playedVersion(const std::string& profileId);
  // "game_directory": "." under a lock directory, else the absolute profile game directory or
  // work directory ("." when that cannot be made absolute).
  std::string gameDirectory(const model::quillmere_java::QuillmereJavaConfiguration& profile);

  GameVersionManager* versionManager_;                      // Not owned.
  varnok::filesystem::base_filesystem* filesystem_;         // Not owned.
  const varnok::filesystem::path* workDir_;                 // Not owned.
  const std::optional<varnok::filesystem::path>* lockDir_;  // Not owned.
  StartGameCallback startGameCallback_;
};

}  // namespace controller::quillmere_java

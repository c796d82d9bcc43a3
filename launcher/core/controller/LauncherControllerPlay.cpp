// The controller method that plays a launch profile of the Java-based game.
#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/LauncherControllerPrivate.h"
#include "launcher/core/controller/accounts/UnifiedAccounts.h"
#include "launcher/core/controller/javagame/JavaGameController.h"
#include "launcher/core/game/launch/LaunchUser.h"
#include "launcher/core/model/GameInstances.h"

namespace controller {

// The first failure ends the call and its error goes back to the page. With playWhenCompleted
// false, success means only that the download went through: no instance is stored and no account
// is asked for.
MethodResult<void> LauncherController::Private::downloadConfiguration(
    const quillmere_java::ConfigurationDownloadParams& parameters) {
  // The constructor makes this controller only when isActive is true, so an inactive object
  // answers here before anything is downloaded.
  if (!javaGameController)
    return MethodError(MethodErrorCodes::OPERATION_FAILED,
                       "Games are started by the launcher's own process");
  if (auto error = javaGameController->downloadConfiguration(parameters.id)) {
    QUILL_LOG(Error) << "Failed to download configuration: " << error->errorMessage;
    QUILL_REPORT(Error) << "Failed to download configuration";
    return *error;
  }
  if (!parameters.playWhenCompleted)
    return {};

  const std::uint32_t instanceId = model::GameInstances::nextInstanceId();
  {
    // The block ends this write access before the account lookup and the launch, so neither runs
    // while it is held.
    model::GameInstances::WriteAccess games;
    model::GameInstance instance;
    instance.id = instanceId;
    instance.state = model::GameInstanceState::Waiting;
    instance.productId = "quillmere-java";
    games.get().instances.push_back(std::move(instance));
  }
  // Without an accounts controller (no sign-in library) the game is played by the user of no
  // account.
  const LaunchUser user = accounts ? accounts->getActiveAccount() : LaunchUser();
  if (user.userId) {
    model::GameInstances::WriteAccess games;
    // Looked up again by id because the earlier access has ended and the list may have changed
    // since. If the instance is gone, the launch still goes ahead with the same id.
    if (model::GameInstance* instance = games.get().findById(instanceId))
      instance->userId = user.userId;
  }
  if (auto error = javaGameController->launchConfiguration(parameters.id, user, instanceId)) {
    QUILL_LOG(Error) << "Failed to run configuration: " << error->errorMessage;
    QUILL_REPORT(Error) << "Failed to run configuration";
    return *error;
  }
  return {};
}

}  // namespace controller

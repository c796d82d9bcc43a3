// The bodies of the launcher controller's general, product and configuration methods.
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/LauncherControllerPrivate.h"
#include "launcher/core/controller/PagePathRoots.h"
#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/io/gamecore/GamecoreClientApi.h"
#include "launcher/core/lanyte/MSIPatchInstaller.h"
#include "launcher/core/controller/versions/GameVersionManager.h"
#include "common/src/threading/Executer.h"
#include "launcher/core/controller/accounts/UnifiedAccounts.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/Volumes.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/utils/CrashLogSanitizer.h"
#include "launcher/core/utils/KeyValueStore.h"

namespace controller {
namespace {

using varnok::filesystem::file_type;
using varnok::filesystem::path;

MethodError failure(MethodErrorCodes code, std::string message) {
  return MethodError(code, std::move(message));
}

// `change` runs at once, while the settings are held, so the callers' lambdas may capture their
// parameters by reference. The answer is success whatever was stored: a method that has to check a
// value does so before it calls this, as setProductLibraryDir() does.
template <class Change>
MethodResult<void> changeSettings(Change&& change) {
  model::LauncherSettings::WriteAccess settings;
  change(settings.get());
  return {};
}

}  // namespace

// An empty result means that the path is allowed; otherwise it holds the error to hand to the
// page. A relative path is refused without looking at the roots. The roots are asked for on each
// call and not kept, so the answer follows their present state.
std::optional<MethodError> LauncherController::Private::checkPagePath(const path& target,
                                                                    PathUse use) {
  if (target.is_rooted()) {
    const PagePathRoots roots = currentPagePathRoots(filesystem, workDir);
    for (const path& root : use == PathUse::Write ? roots.writable : roots.openable) {
      // A fresh error code for each root: a root that cannot be compared counts as not holding the
      // target, and the search goes on with the next one. With the roots /a and /b, a failure on
      // /a still lets /b allow /b/logs.
      std::error_code ec;
      if (root.is_rooted() && filesystem.contains(root, target, ec) && !ec)
        return std::nullopt;
    }
  }
  QUILL_LOG_BREADCRUMB(Warning, file) << "Refused a path outside the launcher's directories: "
                                      << target;
  return failure(MethodErrorCodes::FORBIDDEN_PATH,
                 "The path is outside the launcher's directories: " + target.string());
}

// Checks the path, creates the folder if asked to, starts the opener and then waits for its
// outcome on a thread of its own. Every failure found before that wait comes back in a future that
// is already ready, so no thread is started for it.
std::future<MethodResult<void>> LauncherController::Private::openDirectory(
    const PathParameter& parameters) {
  const path directory = path::from_native_string(parameters.path);
  if (auto refused = checkPagePath(directory, PathUse::Open))
    return makeReadyMethodResult(MethodResult<void>(std::move(*refused)));
  // One answer for four failures: the status query, the creation of the folder, the start of the
  // opener, and an opener that reports failure. A missing folder and a refused path have answers
  // of their own.
  const MethodError cannotOpen(MethodErrorCodes::UNABLE_TO_OPEN_DIRECTORY,
                               "UNABLE_TO_OPEN_DIRECTORY");
  const auto failed = [](MethodError error) {
    return makeReadyMethodResult(MethodResult<void>(std::move(error)));
  };
  std::error_code ec;
  const auto status = filesystem.status(directory, ec);
  // Relies on a missing folder being reported as the type not_found with `ec` clear. If it set
  // `ec`, the call would end here and the folder would never be created.
  if (ec)
    return failed(cannotOpen);
  if (status.type == file_type::not_found) {
    if (!parameters.createDirectoryIfNonExistent)
      return failed(MethodError(MethodErrorCodes::UNABLE_TO_OPEN_DIRECTORY, "DIRECTORY_DOES_NOT_EXIST"));
    // Making a folder is a write: a game directory is open to the page, not writable by it.
    if (auto refused = checkPagePath(directory, PathUse::Write))
      return failed(std::move(*refused));
    // A false return counts as a failure even with `ec` clear, since this point is reached only
    // when the folder was not there.
    if (!filesystem.create_directories(directory, ec) || ec)
      return failed(cannotOpen);
  }
  // A promise cannot be copied, but a std::function needs a callable that can, so the callback
  // shares it through a pointer. If the callback is destroyed without having been called, the
  // promise goes with it, and get() below throws std::future_error, which counts as opened.
  const auto exited = std::make_shared<std::promise<bool>>();
  std::future<bool> opened = exited->get_future();
  if (!openDirectoryInExplorer(filesystem, directory,
                               [exited](bool succeeded) { exited->set_value(succeeded); }))
    return failed(cannotOpen);
  // The opener's failure is the call's: the page then names the folder to open by hand. A
  // desktop handler that stays in the foreground while it shows the folder has opened it.
  return std::async(std::launch::async,
                    [opened = std::move(opened), cannotOpen]() mutable -> MethodResult<void> {
                      // The limit also bounds the life of the task. Destroying a future made by
                      // std::async waits for its task, so an invoker that gives up because of a
                      // stop is still held until this wait ends.
                      if (opened.wait_for(kOpenerPatience) != std::future_status::ready)
                        return {};
                      try {
                        if (!opened.get())
                          return cannotOpen;
                      } catch (const std::future_error&) {
                        // No reaper could start: the opener runs, unwatched.
                      }
                      return {};
                    });
}

// The extension is tested before the place of the file, so report.html is answered with
// INVALID_FILE_EXTENSION(.html) wherever it lies. The comparison is exact and includes the dot.
// Success means that the shell accepted the file, not that a window has appeared.
MethodResult<void> LauncherController::Private::openFile(const PathParameter& parameters) {
  const path file = path::from_native_string(parameters.path);
  const std::string extension = file.extension();
  if (extension != ".txt" && extension != ".log") {
    return failure(MethodErrorCodes::INVALID_FILE_EXTENSION,
                   "INVALID_FILE_EXTENSION(" + extension + ")");
  }
  if (auto refused = checkPagePath(file, PathUse::Open))
    return *refused;
  if (!openFileWithShell(filesystem, file))
    return failure(MethodErrorCodes::UNABLE_TO_OPEN_FILE, "UNABLE_TO_OPEN_FILE");
  return {};
}

// Asks for write permission because the file's contents are replaced; a file that the page may
// only open is refused.
MethodResult<void> LauncherController::Private::sanitizeCrashFile(
    const PathParameter& parameters) {
  const path file = path::from_native_string(parameters.path);
  if (auto refused = checkPagePath(file, PathUse::Write))
    return *refused;
  switch (sanitizeCrashLogFile(filesystem, file)) {
    case CrashLogSanitizeResult::Ok:
      return {};
    case CrashLogSanitizeResult::InvalidExtension:
      return failure(MethodErrorCodes::INVALID_FILE_EXTENSION, "INVALID_FILE_EXTENSION");
    case CrashLogSanitizeResult::ReadFailed:
      return failure(MethodErrorCodes::UNABLE_TO_READ_FILE,
                     "Cannot read contents of " + file.string());
    // Leaves the switch for the return below, which also answers for a value outside the enum, so
    // that no path ends without a result.
    case CrashLogSanitizeResult::WriteFailed:
      break;
  }
  return failure(MethodErrorCodes::UNABLE_TO_WRITE_FILE,
                 "Cannot write contents of " + file.string());
}

MethodResult<void> LauncherController::Private::extractFile(const ExtractParams& parameters) {
  const path destination = path::from_native_string(parameters.destination);
  // The check has to come before the callback, which does the writing itself.
  if (auto refused = checkPagePath(destination, PathUse::Write))
    return *refused;
  if (const std::optional<std::string> error = extractFileCallback(parameters.path, destination))
    return failure(MethodErrorCodes::OPERATION_FAILED, *error);
  return {};
}

MethodResult<AvailableSpaceResult> LauncherController::Private::getAvailableSpace(
    const PathParameter& parameters) {
  std::error_code ec;
  const auto space = filesystem.space(path::from_native_string(parameters.path), ec);
  // Every failed query gets this one answer; the system's own reason in `ec` is not passed on.
  if (ec)
    return failure(MethodErrorCodes::UNABLE_TO_OPEN_FILE, "UNABLE_TO_OPEN_FILE");
  return AvailableSpaceResult(space.available);
}

// Removes the record of an instance that ended badly. The state is looked at first, so an unknown
// id and an instance in any other state each get their own message, and the list stays as it was.
MethodResult<void> LauncherController::Private::clearInstance(
    const InstanceReference& parameters) {
  // Copied out because `instance` points into the list and may be used only while that access is
  // open.
  model::GameInstanceState state;
  {
    model::GameInstances::WriteAccess games;
    const model::GameInstance* instance = games.peek().findById(parameters.id);
    if (instance == nullptr) {
      QUILL_LOG(Error) << "Instance does not exist";
      return failure(MethodErrorCodes::REQUEST_FAILED, "Instance does not exist");
    }
    state = instance->state;
  }
  using model::GameInstanceState;
  // All four comparisons must hold for a refusal. For Crashed the second one is false, so the
  // removal goes ahead; a state that is none of the four makes them all true and is refused.
  if (state != GameInstanceState::LaunchFailed && state != GameInstanceState::Crashed &&
      state != GameInstanceState::InstallFailed && state != GameInstanceState::UpdateFailed) {
    const std::string message =
        "Removing instances is only allowed if it has failed to launch, update or install or if "
        "it has crashed";
    QUILL_LOG(Error) << message;
    return failure(MethodErrorCodes::REQUEST_FAILED, message);
  }
  model::GameInstances::WriteAccess games;
  games.get().removeById(parameters.id);
  return {};
}

MethodResult<void> LauncherController::Private::showLog(const InstanceReference& parameters) {
  showLogWindowCallback(parameters.id);
  return {};
}

// Core code comes here too, through LauncherController::closeMainWindow() and
// launchGamecoreLauncher(), so the log line does not prove that the page asked.
MethodResult<void> LauncherController::Private::closeMainWindow() {
  QUILL_LOG(Debug) << "LauncherController::Private::closeMainWindow: called from JS.";
  closeWindowCallback();
  return {};
}

MethodResult<OptStringResult> LauncherController::Private::getStore(const KeyParam& parameters) {
  return OptStringResult(uiStateStore->get(parameters.key));
}

MethodResult<void> LauncherController::Private::setStore(const KeyValueParam& parameters) {
  uiStateStore->set(parameters.key, parameters.value);
  return {};
}

// Removes the one key it is given, not the whole store.
MethodResult<void> LauncherController::Private::clearStore(const KeyParam& parameters) {
  uiStateStore->remove(parameters.key);
  return {};
}

MethodResult<void> LauncherController::Private::setLocale(const StringParameter& parameters) {
  return changeSettings([&](model::LauncherSettings& s) { s.locale = parameters.value; });
}

MethodResult<void> LauncherController::Private::setChannel(const StringParameter& parameters) {
  return changeSettings([&](model::LauncherSettings& s) { s.channel = parameters.value; });
}

// Only records the choice; nothing here changes how the running process draws.
MethodResult<void> LauncherController::Private::setDisableGPU(const BoolParameter& parameters) {
  return changeSettings([&](model::LauncherSettings& s) { s.disableGPU = parameters.value; });
}

MethodResult<void> LauncherController::Private::setUseArm64Jre(const BoolParameter& parameters) {
  return changeSettings(
      [&](model::LauncherSettings& s) { s.useArm64JreIfSupported = parameters.value; });
}

MethodResult<void> LauncherController::Private::setVolume(const VolumeParams& parameters) {
  model::Volumes::WriteAccess volumes;
  // Marked changed first, so the page hears of the volumes again even when the name is refused.
  if (!volumes.get().selectVolume(parameters.volumeName))
    return failure(MethodErrorCodes::INVALID_SELECTED_VOLUME,
                   "The selected volume does not exists");
  return {};
}

// Turns down an unknown volume, then a missing product manager, then a platform without volumes,
// each with a ready future. Only the query itself is waited for on another thread.
std::future<MethodResult<AvailableSpaceResult>>
LauncherController::Private::getAvailableVolumeSpace(const VolumeParams& parameters) {
  using Answer = MethodResult<AvailableSpaceResult>;
  {
    // The block closes the access before the product manager is asked, so the volumes are not held
    // during the query.
    model::Volumes::WriteAccess volumes;
    if (!volumes.peek().hasVolume(parameters.volumeName)) {
      QUILL_LOG(Error) << "Volume does not exists";
      return makeReadyMethodResult(
          Answer(failure(MethodErrorCodes::INVALID_SELECTED_VOLUME, "Volume does not exists")));
    }
  }
  if (!productManager) {
    QUILL_LOG(Error) << "Can not operate on null object";
    return makeReadyMethodResult(
        Answer(failure(MethodErrorCodes::OPERATION_FAILED, "Can not operate on null object")));
  }
  std::optional<std::future<uint64_t>> space =
      productManager->getVolumeAvailableSpace(parameters.volumeName);
  // An empty optional means that the platform has no volumes at all. A full volume is a different
  // case: there the future exists and yields 0.
  if (!space) {
    QUILL_LOG(Error) << "Platform does not support volumes";
    return makeReadyMethodResult(Answer(failure(MethodErrorCodes::INVALID_PLATFORM_OPERATION,
                                                "Platform does not support volumes")));
  }
  // The lambda is mutable because get() uses up the future it owns. If get() throws, the exception
  // travels on in the returned future and comes out where that one is read.
  return std::async(std::launch::async, [bytes = std::move(*space)]() mutable {
    return Answer(AvailableSpaceResult(bytes.get()));
  });
}

// False stands both for having no installer and for a patch that did not go in; the page gets no
// error for either.
MethodResult<BoolResult> LauncherController::Private::installMSIPatch() {
  std::shared_ptr<lanyte::MSIPatchInstaller> installer;
  {
    // The lock covers only the copying of the pointer. The copy keeps the installer alive while it
    // works, even if the member is replaced meanwhile, and nobody waits for the lock during the
    // installation.
    std::lock_guard held(msiPatchLock);
    installer = msiPatchInstaller;
  }
  // This platform's applier answers at once, so the UI thread is not held up.
  return BoolResult(installer && installer->installPatch());
}

// Being offline, or lacking the version manager or its worker, leaves only the log line, and the
// page still gets success. The result of the fetch is dropped as well, so this answer says nothing
// about whether the versions arrived.
MethodResult<void> LauncherController::Private::onInternetStateChange(
    const OnInternetStateChangeParams& parameters) {
  QUILL_LOG(Debug) << "onInternetStateChange: online=" << (parameters.online ? 1 : 0);
  // The fetch waits for the network; the page's thread answers at once.
  if (parameters.online && versionManager && versionFetchWorker) {
    (void)versionFetchWorker->submit(
        [manager = versionManager] { (void)manager->fetchRemoteVersions(); }, 0);
  }
  return {};
}

// The page's timings of its content requests join the game services' transfer statistics.
MethodResult<void> LauncherController::Private::reportLatency(
    const ReportLatencyParams& parameters) {
  // Without an accounts controller the timing is dropped, and the page is still told that it
  // succeeded.
  if (accounts)
    accounts->recordTransfer(parameters.url, static_cast<std::int64_t>(parameters.respCode),
                             parameters.latency);
  return {};
}

MethodResult<GamecoreClientInstallResult>
LauncherController::Private::gamecoreLauncherInstallState() {
  // Having no client counts as NotSupported, so the page gets a state rather than an error.
  // launchGamecoreLauncher() makes the same choice.
  const auto state = gamecoreClientApi ? gamecoreClientApi->getInstallState()
                                       : io::gamecore::GamecoreClientInstallState::NotSupported;
  QUILL_LOG(Info) << "Windows Store Launcher is " << reflection::enumName(state);
  return GamecoreClientInstallResult(state);
}

MethodResult<void> LauncherController::Private::launchGamecoreLauncher() {
  using io::gamecore::GamecoreClientInstallState;
  const auto state =
      gamecoreClientApi ? gamecoreClientApi->getInstallState() : GamecoreClientInstallState::NotSupported;
  switch (state) {
    case GamecoreClientInstallState::NotSupported:
      return failure(MethodErrorCodes::INVALID_PLATFORM_OPERATION,
                     "Platform does not support windows store launcher");
    case GamecoreClientInstallState::NotInstalled:
      return failure(MethodErrorCodes::FAILED_TO_LAUNCH_APPLICATION,
                     "Windows store launcher is not installed");
    case GamecoreClientInstallState::Installed:
      QUILL_LOG(Info) << "Launching Windows Store Launcher";
      // The client cannot be null here: without one the state would have been NotSupported. The
      // main window is closed only on this branch, so after a refusal the user still has it in
      // front of them.
      gamecoreClientApi->launch();
      return closeMainWindow();
  }
  // Reached only by a value outside the three named states.
  return failure(MethodErrorCodes::OPERATION_FAILED,
                 "Windows store launcher unexpected install state");
}

// Returns a future although the answer is known at once. That return type marks the method as
// asynchronous when it is registered through the shape of the member, so it then runs on a worker.
std::future<MethodResult<void>> LauncherController::Private::openPlatformReviewDialog() {
  return makeReadyMethodResult(MethodResult<void>(failure(
      MethodErrorCodes::INVALID_PLATFORM_OPERATION,
      "Review dialog is not supported on this platform")));
}

MethodResult<void> LauncherController::Private::setProductLibraryDir(const DirParam& parameters) {
  const path library = path::from_native_string(parameters.dir);
  // The library is a root of the page's paths: it may never widen them.
  if (auto refused = pageFolderRefusal(filesystem, library))
    return *refused;
  std::error_code ec;
  // A refusal may come with or without an error code: the page sees the system's text if there is
  // one, and the fixed sentence if the path is simply not writable.
  if (!filesystem.isWritableOrParentWritable(library, ec)) {
    return failure(MethodErrorCodes::CANNOT_WRITE_ON_INSTALL_LOCATION,
                   ec ? ec.message() : "Proposed path is not writable");
  }
  // Stores the text as the page sent it, not the parsed path, and only after both checks have
  // passed, so a refused folder leaves the earlier library in place.
  return changeSettings(
      [&](model::LauncherSettings& s) { s.productLibraryDir = parameters.dir; });
}

// Replaces the settings as a whole instead of merging them, and leaves the profiles in the same
// file alone. The launched callback set in LauncherController::start() reads keepLauncherOpen from
// here, so a new value counts from the next launch.
MethodResult<void> LauncherController::Private::updateConfigurationData(
    const quillmere_java::SettingsUpdate& parameters) {
  model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
  profiles.get().settings = parameters.settings;
  return {};
}

}  // namespace controller

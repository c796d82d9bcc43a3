// The Torvanel instance's install, repair, removal, launch and shutdown.
#include <utility>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/products/TorvanelProductInstance.h"
#include "launcher/core/game/process/Process.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/core/lanyte/TorvanelInstaller.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/SystemInfo.h"

namespace controller {
namespace {

using model::GameInstanceState;
using model::LaunchErrors;
using varnok::filesystem::file_type;
using varnok::filesystem::path;

constexpr const char* kProductId = "torvanel";
constexpr std::size_t kMaxXuidDigits = 20;

MethodResult<void> failure(MethodErrorCodes code, const char* message) {
  return MethodResult<void>(MethodError(code, message));
}

void setGameState(GameInstanceState state) {
  model::GameInstances::WriteAccess games;
  games.get().setState(kProductId, state);
}

}  // namespace

// Any launch error without a case of its own keeps the general install failure code; its text is
// kept in every case. Only a shortage of space also carries over the error's data entries, and
// only when it has some.
MethodError TorvanelProductInstance::toMethodError(const model::LaunchError& error) {
  MethodError converted(MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT, error.toString());
  switch (error.error) {
    case LaunchErrors::CANT_CREATE_DIRECTORY:
    case LaunchErrors::CANT_WRITE_ON_PRODUCT_DIR:
      converted.errorCode = MethodErrorCodes::CANNOT_WRITE_ON_INSTALL_LOCATION;
      break;
    case LaunchErrors::CANT_DELETE_FILE:
      converted.errorCode = MethodErrorCodes::CANNOT_DELETE_FILE;
      break;
    case LaunchErrors::FAILED_TO_RESOLVE_DEPENDENCIES:
      converted.errorCode = MethodErrorCodes::FAILED_TO_RESOLVE_DEPENDENCIES;
      break;
    case LaunchErrors::NOT_ENOUGH_SPACE_FOR_OPERATION:
      converted.errorCode = MethodErrorCodes::NOT_ENOUGH_SPACE_FOR_OPERATION;
      if (error.data) {
        for (const auto& [key, value] : *error.data)
          converted.errorData[key] = value;
      }
      break;
    default:
      break;
  }
  return converted;
}

// Gives the XUID only when it is 1 to 20 decimal digits, otherwise an empty string; an unset
// source counts as empty. For example "2535" passes and "25/35" does not. removeSaveData() uses
// the result as a folder name, so the digit check also keeps separators and ".." out of the paths
// it deletes.
std::string TorvanelProductInstance::validXuid() const {
  const std::string xuid = xuid_ ? xuid_() : std::string();
  const bool digits = !xuid.empty() && xuid.size() <= kMaxXuidDigits &&
                      xuid.find_first_not_of("0123456789") == std::string::npos;
  return digits ? xuid : std::string();
}

// An empty optional means that the step has no result yet: the installer is waiting to be resumed,
// or this run ended in a pause. Any other outcome is a success or an error. repairProduct() ends
// in this method too, so both share these rules.
ProductInstance::StepResult TorvanelProductInstance::installProduct() {
  auto installer = std::dynamic_pointer_cast<lanyte::TorvanelInstaller>(getInstaller());
  // A paused install is left alone until it is resumed or cancelled: another run would only
  // write the models again.
  if (installer && installer->waitsForResume())
    return std::nullopt;
  // An installer found in either of these phases is replaced by a new one; in any other phase the
  // existing one is run.
  const auto hasRun = [](const lanyte::LanyteInstaller& made) {
    return made.isInPhase(static_cast<std::int32_t>(lanyte::InstallerPhase::Prepare)) ||
           made.isInPhase(static_cast<std::int32_t>(lanyte::InstallerPhase::Stopped));
  };
  if (!installer || hasRun(*installer)) {
    // The cast gives null both when no installer was made and when it is of another type. The
    // stored installer error is preferred, with a general failure as the fallback.
    installer = std::dynamic_pointer_cast<lanyte::TorvanelInstaller>(makeInstaller());
    if (!installer) {
      if (auto error = lastInstallerError())
        return MethodResult<void>(std::move(*error));
      return failure(MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT, "Failed to install product");
    }
  }
  // Set before the run and left set when the run pauses without an error, so a paused install
  // still counts as in progress. A pause with an error clears it, as does every finished run.
  setInstallInProgress(true);
  const lanyte::InstallResult result = installer->run();
  if (result.paused) {
    if (result.error)
      setInstallInProgress(false);
    return std::nullopt;
  }
  setInstallInProgress(false);
  // The error is tested before the cancel flag, so a run that has both reports the error.
  if (result.error)
    return MethodResult<void>(toMethodError(*result.error));
  if (result.cancelled)
    return failure(MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT, "Installation cancelled");
  return MethodResult<void>();
}

// True only while an install or repair is the current state and its installer is paused. The state
// is tested first, so a waiting installer in any other state does not count.
bool TorvanelProductInstance::waitsForRequest() const {
  const model::ProductState state = getState();
  if (state != model::ProductState::InstallProduct && state != model::ProductState::RepairProduct)
    return false;
  const auto installer = std::dynamic_pointer_cast<lanyte::TorvanelInstaller>(getInstaller());
  return installer && installer->waitsForResume();
}

// A repair is an install run without the cache file. Status 3 is treated as not installed and
// refused, since there would be nothing to repair.
ProductInstance::StepResult TorvanelProductInstance::repairProduct() {
  if (getInstallStatus() == 3)
    return failure(MethodErrorCodes::FAILED_TO_FIND_INSTALLED_PRODUCT,
                   "Failed to find installed product");
  std::error_code ec;
  filesystem_.remove(sha1CachePath(), ec);  // a cache left behind is only slower
  return installProduct();
}

// Save data goes first, and a failure there is only logged; the product is still removed. The
// games entry exists just to show progress during the deletion, and the result depends on the
// install directory alone.
ProductInstance::StepResult TorvanelProductInstance::removeProduct(bool removeSaveData) {
  if (removeSaveData && !this->removeSaveData())
    QUILL_REPORT(Error) << "Failed to remove save data";
  {
    // Both accesses stay held to the end of the block, because the download entry is updated
    // through a pointer found in the games model.
    model::GameInstances::WriteAccess games;
    games.get().createInstance(kProductId);
    games.get().setState(kProductId, GameInstanceState::Downloading);
    model::DownloadQueue::WriteAccess downloads;
    downloads.get().updateEntry(games.peek().findByProductId(kProductId),
                                model::DownloadState::Finalizing, 1.0, 0, 0);
  }
  std::error_code ec;
  const path library = libraryDirectory();
  // A relative library would resolve against whatever the working directory is.
  const bool removed = library.is_rooted() && filesystem_.remove_all(installDirectory(), ec) && !ec;
  {
    // The entry is dropped whether or not the deletion worked; otherwise a failed removal would
    // leave the product shown as Downloading.
    model::GameInstances::WriteAccess games;
    games.get().removeByProductId(kProductId);
  }
  if (removed) {
    // The existing installer is set back to the state given by installIntent(). Without an
    // installer this is only logged, and the removal still succeeds because the files are gone.
    if (const auto installer = std::dynamic_pointer_cast<lanyte::LanyteInstaller>(getInstaller()))
      installer->setState(installIntent());
    else
      QUILL_REPORT(Error) << "Failed to remove product";
    return MethodResult<void>();
  }
  QUILL_LOG_BREADCRUMB(Error, product)
      << "Failed to remove product " << kProductId << " , Error: "
      << (ec ? ec.message() : std::string("the product library is not an absolute path"));
  QUILL_REPORT(Error) << "Failed to remove product";
  return failure(MethodErrorCodes::FAILED_TO_REMOVE_APPLICATION, "Failed to remove application");
}

// For XUID 2535 the folders are torvanel/2535 and Varnok Studios/torvanel/2535 under the local
// data directory. Both removals run before their results are combined, so a failure of the first
// does not skip the second.
bool TorvanelProductInstance::removeSaveData() {
  const std::string xuid = validXuid();
  if (xuid.empty()) {
    QUILL_LOG_BREADCRUMB(Warning, product) << "Failed to find xuid for the product " << kProductId;
    return false;
  }
  // There are no Saved Games here; the local data directory stands for it.
  const path data = getLocalAppDataPath();
  const path localBase = data / path(kProductId);
  const path savedBase = data / path("Varnok Studios") / path(kProductId);
  const bool local = removeSaveFolder(localBase, localBase / path(xuid));
  const bool saved = removeSaveFolder(savedBase, savedBase / path(xuid));
  return local && saved;
}

// A folder that does not exist counts as removed. The chain of conditions stops at the first
// failure, so remove_all is reached only after the folder was found inside its base without an
// error and is not the base itself.
bool TorvanelProductInstance::removeSaveFolder(const path& base, const path& folder) {
  if (folder.empty()) {
    QUILL_LOG_BREADCRUMB(Warning, product) << "Failed to find a save folder for the product";
    return false;
  }
  std::error_code ec;
  const file_type type = filesystem_.status(folder, ec).type;
  if (type == file_type::none || type == file_type::not_found)
    return true;
  // Only a folder inside its save base is ever removed.
  if (!filesystem_.contains(base, folder, ec) || ec || folder == base ||
      !filesystem_.remove_all(folder, ec) || ec) {
    QUILL_LOG_BREADCRUMB(Error, product) << "Failed to remove save folder for the product";
    return false;
  }
  return true;
}

// Does nothing when the product has no games entry; it does not create one. launchProduct()
// therefore creates the entry before the steps whose failures should show up there.
void TorvanelProductInstance::reportLaunchError(LaunchErrors code) {
  model::GameInstances::WriteAccess games;
  model::GameInstance* game = games.get().findByProductId(kProductId);
  if (!game)
    return;
  game->errors.push_back(model::LaunchError(code));
  game->state = GameInstanceState::LaunchFailed;
}

// The process lock is held from the check for a running process until the new one has started, so
// two launches cannot both pass the check. Each failure under the lock releases it before calling
// reportLaunchError(), which keeps the games model from being entered with the process lock held.
MethodResult<void> TorvanelProductInstance::launchProduct() {
  if (getInstallStatus() == 3) {
    reportLaunchError(LaunchErrors::GAME_MISSING);
    QUILL_LOG_BREADCRUMB(Error, product) << "Product '" << kProductId << "' is not installed";
    QUILL_REPORT(Error) << "Failed to find application";
    return failure(MethodErrorCodes::FAILED_TO_FIND_INSTALLED_PRODUCT,
                   "Failed to find installed product");
  }
  {
    model::GameInstances::WriteAccess games;
    games.get().createInstance(kProductId);
  }
  std::unique_lock processLock(processMutex_);
  if (runningProcess_) {
    processLock.unlock();
    reportLaunchError(LaunchErrors::CANT_RUN_PROGRAM);
    QUILL_LOG_BREADCRUMB(Error, product) << "Product '" << kProductId << "' is already running";
    QUILL_REPORT(Error) << "Failed to launch already running application";
    return failure(MethodErrorCodes::FAILED_TO_LAUNCH_APPLICATION, "Failed to launch application");
  }
  std::string workDir;
  {
    model::SystemInfo::WriteAccess system;
    workDir = system.peek().workDir;
  }
  const std::string xuid = validXuid();
  if (xuid.empty()) {
    processLock.unlock();
    reportLaunchError(LaunchErrors::CANT_RUN_PROGRAM);
    QUILL_LOG_BREADCRUMB(Error, product) << "Missing ActiveXUID for user";
    QUILL_REPORT(Error) << "Failed to launch application with valid arguments";
    return failure(MethodErrorCodes::FAILED_TO_LAUNCH_APPLICATION, "User missing ActiveXUID");
  }
  const path executable = executablePath();
  runningProcess_ = Process::create(filesystem_, executable.parent_path(), executable,
                                    {"-launcherDir", workDir, "-activeUser", xuid});
  std::string error;
  // Output is redirected before the start. A failure here costs only the log lines, so the launch
  // goes on.
  if (!runningProcess_->redirectOutput(error, [this](const std::string& chunk) {
        onProcessOutput(chunk);
      }))
    QUILL_LOG(Warning) << error;
  QUILL_LOG(Info) << "Starting application '" << kProductId << "'";
  if (!runningProcess_->start(error)) {
    // Cleared so that the next launch is not refused as already running.
    runningProcess_.reset();
    processLock.unlock();
    reportLaunchError(LaunchErrors::CANT_RUN_PROGRAM);
    QUILL_LOG_BREADCRUMB(Error, product)
        << "Product '" << kProductId << "' failed to start. Error " << error;
    QUILL_REPORT(Error) << "Failed to launch application";
    return failure(MethodErrorCodes::FAILED_TO_LAUNCH_APPLICATION, "Failed to launch application");
  }
  // The local copy keeps the process usable after the lock is released, when onProcessExit() may
  // move the member away. The lock must be released before the exit callback is set: the callback
  // can run at once, and it takes the same mutex.
  const std::shared_ptr<Process> started = runningProcess_;
  processLock.unlock();
  Json::Value data(Json::objectValue);
  data["product_id"] = kProductId;
  data["product_version"] = readVersionFile().value_or("unknown");
  data["product_channel"] = releaseChannel();
  sendTelemetry("launched_product", io::quillmereservices::PrivacyTagEnterprise::SupportData, data);
  // Running is written before the exit callback is registered. In the other order, a game that
  // ends at once could have its Crashed state overwritten by Running.
  setGameState(GameInstanceState::Running);
  notifyLaunched();
  // The exit may already have been reported; the callback then runs at once.
  if (!started->setExitCallback([this](int exitCode) { onProcessExit(exitCode); }, error))
    QUILL_LOG(Warning) << error;
  return MethodResult<void>();
}

// Moving the process to lastProcess_ frees the slot for another launch while keeping the object
// alive during its own callback. A nonzero code leaves the entry in the model as Crashed and asks
// for the main window; zero removes the entry and signals that the launcher can close.
void TorvanelProductInstance::onProcessExit(int exitCode) {
  {
    std::lock_guard processLock(processMutex_);
    lastProcess_ = std::move(runningProcess_);
    runningProcess_.reset();
  }
  if (exitCode != 0) {
    model::GameInstances::WriteAccess games;
    games.get().setState(kProductId, GameInstanceState::Crashed);
    QUILL_LOG_BREADCRUMB(Error, product) << "Product application '" << kProductId
                                         << "' crashed with exit code '" << exitCode << "'";
    QUILL_REPORT(Error) << "Product application crash!";
    notifyOpenMainWindow();
    return;
  }
  QUILL_LOG(Info) << "Product application '" << kProductId << "' exited successfully";
  setGameState(GameInstanceState::Ended);
  {
    model::GameInstances::WriteAccess games;
    games.get().removeByProductId(kProductId);
  }
  notifyCanClose();
}

// Chunks can end in the middle of a line, so only whole lines are logged and the rest waits in
// partialLine_. With "ab\ncd" and then "e\n", the first call logs "ab" and keeps "cd"; the second
// logs "cde".
void TorvanelProductInstance::onProcessOutput(const std::string& chunk) {
  partialLine_ += chunk;
  std::size_t start = 0;
  for (std::size_t end; (end = partialLine_.find('\n', start)) != std::string::npos; start = end + 1)
    QUILL_LOG(Debug) << "[" << kProductId << "]: " << partialLine_.substr(start, end - start);
  partialLine_.erase(0, start);
}

// A running install or repair is asked to pause, and the call blocks until that request is
// answered; only then does the base class shut down. When no future comes back there is nothing to
// wait for.
void TorvanelProductInstance::shutdown() {
  const model::ProductState state = getState();
  if (state == model::ProductState::InstallProduct || state == model::ProductState::RepairProduct) {
    if (auto paused = requestStateChange(model::ProductState::PauseInstall))
      paused->wait();
  }
  ProductInstance::shutdown();
}

}  // namespace controller

/*
 * Shows the course of a product installation in the launcher's models and runs the prerequisites
 * installer that came with the product. onStart finds or creates the game instance and its
 * download entry and keeps the instance id, which the later hooks use to find them again. Progress
 * within a phase is scaled into that phase's window and written by updateModels.
 * resolveDependencies decides whether the run counts as completed, an error or a download state
 * change takes that back, and onStop turns a completed run into an installed product with a
 * finished entry.
 */
#include "launcher/core/lanyte/TorvanelInstaller.h"

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/game/process/Process.h"
#include "launcher/core/model/JointWriteAccess.h"
#include "launcher/core/model/ProductInfo.h"

namespace lanyte {
namespace {

using model::DownloadState;
using varnok::filesystem::path;


constexpr int kSuccessCodes[] = {0, 1602, 1618};
// How often the wait for the prerequisites installer looks for a pause or cancel.
constexpr auto kExitPoll = std::chrono::milliseconds(50);

// In any other state the download entry keeps its place and the game keeps its download id.
bool isTerminal(DownloadState state) {
  return state == DownloadState::Succeeded || state == DownloadState::Errored ||
         state == DownloadState::Cancelled;
}

// Without appendAlways an id that is not in "current" is left out of "completed" too, so a
// repeated terminal update does not list it twice. The entry in the pool stays where it is.
void moveToCompleted(model::DownloadQueue& downloads, const std::string& id, bool appendAlways) {
  auto& current = downloads.current;
  const auto found = std::find(current.begin(), current.end(), id);
  const bool wasCurrent = found != current.end();
  if (wasCurrent)
    current.erase(found);
  if (wasCurrent || appendAlways)
    downloads.completed.push_back(id);
}

model::LaunchError dependencyError(const std::string& details) {
  return model::LaunchError(model::LaunchErrors::FAILED_TO_RESOLVE_DEPENDENCIES).addDetails(details);
}

// A product that is not in the model is left out rather than added.
void showInstalled(const std::string& productId) {
  model::ProductInfo::WriteAccess products;
  auto& entries = products.get().products;
  if (const auto entry = entries.find(productId); entry != entries.end()) {
    entry->second.isInstalled = true;
    entry->second.pendingUpdate.reset();
  }
}

// The reports of a hook that finds no game instance for its id.
void reportMissingGame(bool uiUpdate) {
  if (!uiUpdate)
    QUILL_LOG(Info) << "Game instance not found, but ui is disabled, so thats okay.";
  else
    QUILL_LOG_REPORT(Error) << "Couldn't get hold of game instance! This was unexpected";
}

}  // namespace

TorvanelInstaller::~TorvanelInstaller() = default;

// The flag goes up after the request is posted: a run that begins in between takes the request
// and the next one finds nothing, rather than a request waiting behind a cleared flag.
void TorvanelInstaller::cancel() {
  LanyteInstaller::cancel();
  requestSinceRun_ = true;
}

void TorvanelInstaller::resume() {
  LanyteInstaller::resume();
  requestSinceRun_ = true;
}

// True while the product is paused and neither cancel() nor resume() has been called since the
// last onStart, which clears the flag.
bool TorvanelInstaller::waitsForResume() const {
  return isInPhase(static_cast<std::int32_t>(InstallerPhase::Paused)) && !requestSinceRun_.load();
}

void TorvanelInstaller::setClockForTesting(
    std::function<std::chrono::steady_clock::time_point()> now) {
  now_ = std::move(now);
}

// Returns the id of the product's game instance, creating the instance when there is none. A game
// that still has a download id keeps its entry as it is, with its progress and state.
std::uint32_t TorvanelInstaller::ensureDownloadEntry(const std::string& productId,
                                                     std::int32_t intent) {
  Models models;
  auto& games = models.get<model::GameInstances>();
  model::GameInstance* game = games.findByProductId(productId);
  if (!game) {
    model::GameInstance added;
    added.id = model::GameInstances::nextInstanceId();
    added.state = model::GameInstanceState::Waiting;
    added.productId = productId;
    games.instances.push_back(std::move(added));
    // Taken only after the push_back, which may move the instances to new storage.
    game = &games.instances.back();
  }
  if (!game->downloadId) {
    // A new attempt starts clean: the failure state and its errors go together, so that no old
    // error is shown beside a waiting game.
    if (game->state == model::GameInstanceState::InstallFailed ||
        game->state == model::GameInstanceState::UpdateFailed) {
      game->state = model::GameInstanceState::Waiting;
      game->errors.clear();
    }
    const std::string id = kDownloadIdPrefix + productId;
    game->downloadId = id;
    auto& downloads = models.get<model::DownloadQueue>();
    // A run resumed after its entry was already listed must not list it twice.
    if (std::find(downloads.current.begin(), downloads.current.end(), id) == downloads.current.end())
      downloads.current.push_back(id);
    auto& completed = downloads.completed;
    // The id is the same for every attempt at this product, so an earlier run may have left it
    // here; it must not stand in both lists.
    completed.erase(std::remove(completed.begin(), completed.end(), id), completed.end());
    // Creates the entry or reuses the one of an earlier run, which is why each figure is set back
    // explicitly.
    model::DownloadQueueEntry& entry = downloads.pool[id];
    entry.id = id;
    entry.gameInstanceId = game->id;
    entry.progress = 0;
    entry.currentBytes = "0";
    entry.totalBytes = "0";
    entry.state = DownloadState::Preparing;
    entry.intent = static_cast<model::DownloadIntent>(intent);
  }
  return game->id;
}

// Writes one state to the download entry and the game under the same access, so the two change
// together. Without `bytes` the byte counts already shown stay. A game that has no download id
// still gets its new state.
void TorvanelInstaller::updateModels(std::uint32_t instanceId, DownloadState downloadState,
                                     model::GameInstanceState gameState, double progress,
                                     std::optional<Bytes> bytes) {
  Models models;
  model::GameInstance* game = models.get<model::GameInstances>().findById(instanceId);
  if (!game)
    return;
  const bool terminal = isTerminal(downloadState);
  if (game->downloadId) {
    auto& downloads = models.get<model::DownloadQueue>();
    model::DownloadQueueEntry& entry = downloads.pool[*game->downloadId];
    entry.state = downloadState;
    entry.progress = progress;
    if (bytes) {
      entry.currentBytes = std::to_string(bytes->current);
      entry.totalBytes = std::to_string(bytes->total);
    }
    // A finished download has all the bytes it counted.
    if (downloadState == DownloadState::Succeeded)
      entry.currentBytes = entry.totalBytes;
    // The move needs the download id, so the id is cleared only afterwards, at the end.
    if (terminal)
      moveToCompleted(downloads, *game->downloadId, false);
  }
  if (game->state != gameState)
    game->state = gameState;
  if (terminal)
    game->downloadId.reset();
}

// Must run before the other hooks: it resets the flags of the previous run and sets the instance
// id they look up. In a background run the id stays unset, so progress reports do nothing.
void TorvanelInstaller::onStart() {
  requestSinceRun_ = false;
  completed_ = false;
  failed_ = false;
  if (uiUpdate)
    mInstanceId = ensureDownloadEntry(productName(), getState());
  std::error_code ec;
  // A failed check counts as "does not exist", so an error in this run is then shown as a failed
  // installation, not a failed update.
  const bool baseExists = filesystem()->exists(installDirectory().parent_path(), ec) && !ec;
  mErrorState = baseExists ? model::GameInstanceState::UpdateFailed
                           : model::GameInstanceState::InstallFailed;
}

void TorvanelInstaller::onStop() {
  // A run that went through to its end shows it, so the entry does not stay in "current". The
  // product reads as installed, with nothing left to do, before its download ends: the page
  // never shows the state between (not installed, or the work just done still pending).
  if (completed_ && mInstanceId) {
    showInstalled(productName());
    // No byte counts are passed: if the window's state is Succeeded, updateModels raises the
    // current bytes to the total already shown.
    if (const auto window = operationName(static_cast<std::int32_t>(InstallerPhase::Finished)))
      updateModels(*mInstanceId, window->downloadState, window->gameInstanceState, 1.0);
  }
  // Both are cleared whatever the outcome, so a second stop cannot show the product as finished
  // again.
  completed_ = false;
  mInstanceId.reset();
}

// Null, after a log entry, when the run has no instance id or the game is gone. The pointer leads
// into `models` and must not be used after that access ends.
model::GameInstance* TorvanelInstaller::shownGame(Models& models) const {
  if (!mInstanceId) {
    QUILL_LOG_REPORT(Error) << "mInstanceId is unset!";
    return nullptr;
  }
  model::GameInstance* game = models.get<model::GameInstances>().findById(*mInstanceId);
  if (!game)
    reportMissingGame(uiUpdate);
  return game;
}

// Gives the window of the current phase when a report is due, otherwise nothing. `force` skips
// only the time limit: a phase without a window or a run without an instance id still reports
// nothing.
std::optional<StageWindow> TorvanelInstaller::progressWindow(bool force) {
  if (!force) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        now_() - lastProgressReport);
    // A report exactly one interval after the last one is still held back.
    if (since <= kProgressInterval)
      return std::nullopt;
  }
  const auto window = operationName(phase());
  if (!window || !mInstanceId)
    return std::nullopt;
  return window;
}

// The fraction is that of the current phase. In a window from 0.2 to 0.6 a fraction of 0.5 shows
// as 0.2 + 0.4 * 0.5 = 0.4.
void TorvanelInstaller::reportProgress(double fraction, bool force) {
  const auto window = progressWindow(force);
  if (!window)
    return;
  updateModels(*mInstanceId, window->downloadState, window->gameInstanceState,
               window->start + (window->end - window->start) * fraction);
  // Only a report that got through restarts the interval; one that was held back does not delay
  // the next.
  lastProgressReport = now_();
}

// Like reportProgress, but with the share taken from byte counts, which are shown too: 25 of 100
// bytes in a window from 0.2 to 0.6 gives 0.3.
void TorvanelInstaller::reportStageProgress(std::uint64_t current, std::uint64_t total,
                                            bool force) {
  const auto window = progressWindow(force);
  if (!window)
    return;
  // Nothing to count yet: the stage is at its start.
  const double share = total == 0 ? 0.0
                                  : static_cast<double>(current) / static_cast<double>(total);
  updateModels(*mInstanceId, window->downloadState, window->gameInstanceState,
               (window->end - window->start) * share + window->start, Bytes{current, total});
  lastProgressReport = now_();
}

// Marks the run as failed and shows the error on the game and its entry. The download id stays
// set, unlike after a terminal state in updateModels, so that a cancel that follows can still find
// the entry.
void TorvanelInstaller::onError(const model::LaunchError& error) {
  completed_ = false;
  failed_ = true;
  QUILL_LOG_BREADCRUMB(Error, product) << error.toString();
  QUILL_LOG_REPORT(Error) << "Torvanel installer error";
  Models models;
  model::GameInstance* game = shownGame(models);
  if (!game)
    return;
  game->errors.push_back(error);
  // Chosen in onStart, before the run could create the directory that the choice depends on.
  game->state = mErrorState;
  if (!game->downloadId) {
    QUILL_LOG_REPORT(Error) << "The game instance doesn't have a download ID";
    return;
  }
  auto& downloads = models.get<model::DownloadQueue>();
  downloads.pool[*game->downloadId].state = DownloadState::Errored;
  // Listed as completed even if the id was not in "current", so the failed download does not
  // vanish from the lists.
  moveToCompleted(downloads, *game->downloadId, true);
}

// Takes back completed_, so a run whose download state changes after its dependencies were
// resolved is not shown as finished by onStop.
void TorvanelInstaller::onDownloadStateChanged(DownloadState state) {
  completed_ = false;
  Models models;
  model::GameInstance* game = shownGame(models);
  if (!game)
    return;
  // A failed run stays shown as failed, with its error, until the user acts on it.
  if (!failed_)
    game->state = model::GameInstanceState::Downloading;
  if (!game->downloadId) {
    QUILL_LOG_REPORT(Error) << "The game instance doesn't have a download ID";
    return;
  }
  auto& downloads = models.get<model::DownloadQueue>();
  auto& completed = downloads.completed;
  // A copy, because the reset below destroys the string that the game holds.
  const std::string id = *game->downloadId;
  downloads.pool[id].state = state;
  if (isTerminal(state)) {
    // A failure already listed it as completed; the cancel that follows keeps one listing.
    const bool listed = std::find(completed.begin(), completed.end(), id) != completed.end();
    if (!listed)
      moveToCompleted(downloads, id, false);
    game->downloadId.reset();
  }
}

// The last step that can make a run count as completed. An update skips the prerequisites and
// succeeds at once. The progress reports at both ends are forced, since the time limit could
// otherwise swallow them.
std::optional<model::LaunchError> TorvanelInstaller::resolveDependencies() {
  QUILL_LOG(Debug) << "Resolving " << productName() << " dependencies";
  reportProgress(0.0, true);
  std::optional<model::LaunchError> result;
  if (getState() != static_cast<std::int32_t>(model::DownloadIntent::Update))
    result = installPrerequisites();
  reportProgress(1.0, true);
  // onStop reads this to decide whether to show the product as installed.
  completed_ = !result;
  return result;
}

// Nothing returned means success, which includes a product that brings no prerequisites installer.
// Each other way out before the exit code is judged returns a dependency error.
std::optional<model::LaunchError> TorvanelInstaller::installPrerequisites() {
  const path exe = installDirectory() / path::from_generic_string(kPrerequisitesInstaller);
  std::error_code ec;
  const bool exists = filesystem()->exists(exe, ec);
  // Tested before `exists`: a check that failed says nothing about the file and must not pass as
  // "no installer needed".
  if (ec) {
    QUILL_LOG_BREADCRUMB(Error, product)
        << "Error while verifying if UE4 installer exists. Error message: " << ec.message();
    return model::LaunchError(model::LaunchErrors::FAILED_TO_RESOLVE_DEPENDENCIES).addDetails(ec);
  }
  if (!exists)
    return std::nullopt;
  // Only a run with the UI on may start the installer. A background run that finds one fails here
  // instead of going on without the prerequisites.
  if (!uiUpdate)
    return dependencyError("Trying to install dependency from background");
  const std::shared_ptr<Process> process =
      Process::create(*filesystem(), exe.parent_path(), exe, {"/quiet", "/norestart"});
  std::string error;
  if (!process->start(error)) {
    QUILL_LOG_BREADCRUMB(Error, product)
        << "Error While trying to start UE4 installer. Error message: " << error;
    return dependencyError(error);
  }
  // Shared with the callback, because the wait below may end before the child does: a late exit
  // code then still has a promise to go to after this method has returned.
  auto exited = std::make_shared<std::promise<int>>();
  std::future<int> exitCode = exited->get_future();
  const bool watching = process->setExitCallback(
      [exited](int code) {
        exited->set_value(code);
        QUILL_LOG_BREADCRUMB(Info, product)
            << "UE4 dependencies installer exited with code '" << code << "'";
      },
      error);
  if (!watching) {
    QUILL_LOG_BREADCRUMB(Error, product)
        << "While defining UE4 installer close callback. Error message: " << error;
    return dependencyError(error);
  }
  // Blocks this thread until the child exits or a stop is requested; no value means the latter,
  // which is reported as an error so that the run does not count as completed.
  const std::optional<int> code = waitForExit(exitCode);
  if (!code)
    return dependencyError("The installation was stopped while UE4PrereqSetup_x64.exe ran");
  return judgeExitCode(*code);
}

std::optional<model::LaunchError> TorvanelInstaller::judgeExitCode(int code) {
  // Codes 0, 1602 and 1618 let the run go on; any other, such as 1, becomes an error that names
  // the code.
  if (std::find(std::begin(kSuccessCodes), std::end(kSuccessCodes), code) != std::end(kSuccessCodes))
    return std::nullopt;
  return dependencyError("UE4PrereqSetup_x64.exe exited with code " + std::to_string(code));
}

// Waits in slices of 50 ms, so a stop request is noticed about that soon. An exit code that is
// already there is returned without looking for a stop. The future can be read only once.
std::optional<int> TorvanelInstaller::waitForExit(std::future<int>& exitCode) const {
  // A pause or cancel (shutdown pauses) ends the wait, so that a child that hangs cannot hold
  // the product thread for ever; the child itself is left to finish.
  while (exitCode.wait_for(kExitPoll) != std::future_status::ready) {
    if (stopRequested())
      return std::nullopt;
  }
  return exitCode.get();
}

// Drops the planned deletion of the file to keep and returns true only if the plan was changed.
// Only the first such deletion is considered; a plan without one stays as it is.
bool TorvanelInstaller::adjustUpdateSolution(std::optional<UpdateSolution>& solution) {
  if (!solution)
    return false;
  const path kept = path::from_generic_string(kKeptFile);
  auto& operations = solution->operations;
  auto candidate = operations.end();
  path parent;
  // One pass does both searches: first for the deletion, then, among the operations after it, for
  // the removal of the file's directory.
  for (auto op = operations.begin(); op != operations.end(); ++op) {
    if (candidate == operations.end()) {
      if (op->kind == OperationKind::DELETE_FILE && op->target == kept) {
        candidate = op;
        parent = kept.parent_path();
      }
    } else if (op->kind == OperationKind::RMDIR && op->target == parent) {
      // The plan removes the directory as well, so the deletion has to stay: a kept file would
      // leave that directory not empty.
      return false;
    }
  }
  if (candidate == operations.end())
    return false;
  // Erased only after the loop, since erasing inside it would invalidate the iterators in use.
  operations.erase(candidate);
  return true;
}

}  // namespace lanyte

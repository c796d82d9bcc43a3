/*
 * Drives an installation as a state machine: run() loops over phaseWord_, and a phase that
 * succeeds stores the one that follows it. Other threads steer it through controlWord_, which
 * run() moves into phaseWord_ between phases, so a request replaces whatever phase was due.
 * running_ carries the same news into a phase at work, letting the downloads return early. Both
 * words outlive a run: once one has finished, failed or been cancelled, setState() or resume() has
 * to come before the next run() that is to do any work.
 */
#include "launcher/core/lanyte/LanyteInstaller.h"

#include <sstream>
#include <thread>

#include "common/src/logging/LogStatements.h"

namespace lanyte {

namespace {

constexpr std::int32_t value(InstallerPhase phase) { return static_cast<std::int32_t>(phase); }

struct ShownStates {
  model::DownloadState download;
  model::GameInstanceState gameInstance;
};

// The states that show each phase that has a window of its own.
const std::map<std::int32_t, ShownStates>& shownStates() {
  using model::DownloadState;
  using model::GameInstanceState;
  // Cancelled, Paused, Resuming and Stopped have no entry, so operationName() answers nothing for
  // them.
  static const std::map<std::int32_t, ShownStates> table = {
      {value(InstallerPhase::Prepare), {DownloadState::Preparing, GameInstanceState::Downloading}},
      {value(InstallerPhase::Download), {DownloadState::Downloading, GameInstanceState::Downloading}},
      {value(InstallerPhase::Install), {DownloadState::Finalizing, GameInstanceState::Downloading}},
      {value(InstallerPhase::Cleanup), {DownloadState::Finalizing, GameInstanceState::Downloading}},
      {value(InstallerPhase::ResolveDependencies),
       {DownloadState::CheckingDependencies, GameInstanceState::Downloading}},
      {value(InstallerPhase::Finished), {DownloadState::Succeeded, GameInstanceState::Ready}},
  };
  return table;
}

}  // namespace

// installDir_ is built from the member installDirName_, because the parameter has been moved from
// by then; the two must stay declared in that order. `fs` is kept as a bare pointer and not owned,
// so it has to outlive the installer's use of it.
LanyteInstaller::LanyteInstaller(std::int32_t intent, std::string productName,
                                 std::string installDirName, release target,
                                 const std::string& versionText, const std::string& secondText,
                                 varnok::filesystem::base_filesystem* fs,
                                 const varnok::filesystem::path& baseDir,
                                 const varnok::filesystem::path& stagingDir,
                                 std::weak_ptr<varnok::net::NetQueue> queue)
    : lastProgressReport(std::chrono::steady_clock::now()),
      stageWeights_{{value(InstallerPhase::Prepare), 0.03f},
                    {value(InstallerPhase::Download), 0.7f},
                    {value(InstallerPhase::Install), 0.25f},
                    {value(InstallerPhase::ResolveDependencies), 0.01f},
                    {value(InstallerPhase::Cleanup), 0.01f},
                    {value(InstallerPhase::Finished), 0.0f}},
      installDirName_(std::move(installDirName)),
      target_(std::move(target)),
      intent_(intent),
      versionText_(versionText),
      secondText_(secondText),
      fs_(fs),
      baseDir_(baseDir),
      installDir_(baseDir / installDirName_),
      stagingDir_(stagingDir),
      queue_(std::move(queue)),
      productName_(std::move(productName)) {}

LanyteInstaller::~LanyteInstaller() {
  // Its placeholders go before anything else of the installer.
  reservation_.reset();
}

std::string LanyteInstaller::callingThreadId() {
  std::ostringstream text;
  text << std::this_thread::get_id();
  return text.str();
}

void LanyteInstaller::post(InstallerPhase request) {
  std::int32_t seen = controlWord_.load();
  if (seen == value(request))
    return;
  // The word changes before running_ drops, so a phase that returns early because of running_
  // leaves run() a request to find. The other way round, run() could go on to Install with
  // downloads still missing.
  if (controlWord_.compare_exchange_strong(seen, value(request)))
    running_.store(request == InstallerPhase::Resuming);
}

void LanyteInstaller::pause() { post(InstallerPhase::Paused); }
void LanyteInstaller::cancel() { post(InstallerPhase::Cancelled); }
void LanyteInstaller::resume() { post(InstallerPhase::Resuming); }

// Prepare replaces a request still waiting in the control word, and clearing running_ makes a
// download phase at work return early, after which the same run starts over.
void LanyteInstaller::setState(std::int32_t intent) {
  std::int32_t seen = controlWord_.load();
  if (controlWord_.compare_exchange_strong(seen, value(InstallerPhase::Prepare))) {
    running_.store(false);
    intent_.store(intent);
  }
}

void LanyteInstaller::setRetryDelaysForTesting(std::chrono::milliseconds first,
                                               std::chrono::milliseconds most) {
  // Plain members that the download phase reads without a lock, so set them before run(). With the
  // defaults the pauses are 1, 2, 4 and 8 s; the fifth failure ends the run.
  firstRetryDelay_ = first;
  mostRetryDelay_ = most;
}

std::optional<StageWindow> LanyteInstaller::operationName(std::int32_t phase) const {
  const auto shown = shownStates().find(phase);
  if (shown == shownStates().end())
    return std::nullopt;
  float total = 0;
  float before = 0;
  float own = 0;
  // Windows are stacked by phase number. Download has 0.03 before it and 0.7 of its own out of a
  // total of 1.0, so it covers about 0.03 to 0.73; Finished weighs nothing and sits at the very
  // end.
  for (const auto& [key, weight] : stageWeights_) {
    total += weight;
    if (key < phase)
      before += weight;
    if (key == phase)
      own = weight;
  }
  StageWindow window;
  window.downloadState = shown->second.download;
  window.gameInstanceState = shown->second.gameInstance;
  window.start = static_cast<double>(before / total);
  window.end = static_cast<double>((before + own) / total);
  return window;
}

std::optional<model::LaunchError> LanyteInstaller::resolveDependencies() {
  reportProgress(1.0, true);
  return std::nullopt;
}

InstallResult LanyteInstaller::run() {
  onStart();
  std::optional<model::LaunchError> error;
  bool cancelled = false;
  // A failed phase is reported once, then ends the run as a cancel does.
  const auto phaseDone = [&](std::optional<model::LaunchError> failure, InstallerPhase next) {
    error = std::move(failure);
    if (error) {
      onError(*error);
      phaseWord_ = value(InstallerPhase::Cancelled);
    } else {
      phaseWord_ = value(next);
    }
  };
  bool looping = true;
  while (looping) {
    // Stopped in the control word means that nothing is pending. When a pause ends the downloads
    // early without an error, phaseWord_ already says Install; taking the request here overwrites
    // that with Paused.
    std::int32_t request = controlWord_.load();
    if (request != value(InstallerPhase::Stopped) &&
        controlWord_.compare_exchange_strong(request, value(InstallerPhase::Stopped)))
      phaseWord_ = request;
    switch (static_cast<InstallerPhase>(phaseWord_.load())) {
      case InstallerPhase::Prepare:
        phaseDone(prepare(), InstallerPhase::Download);
        break;
      case InstallerPhase::Download:
        phaseDone(performDownloads(), InstallerPhase::Install);
        break;
      case InstallerPhase::Install:
        phaseDone(performInstallation(), InstallerPhase::Cleanup);
        break;
      case InstallerPhase::Cleanup:
        cleanup();
        reportProgress(1.0, true);
        error.reset();
        phaseWord_ = value(InstallerPhase::ResolveDependencies);
        break;
      case InstallerPhase::ResolveDependencies:
        // A failure here is reported and returned in the result, but the run still ends as
        // Finished, since the files are already in place.
        error = resolveDependencies();
        if (error)
          onError(*error);
        phaseWord_ = value(InstallerPhase::Finished);
        break;
      case InstallerPhase::Finished:
        QUILL_LOG(Debug) << "Finished installing " << productName_;
        running_ = false;
        phaseWord_ = value(InstallerPhase::Stopped);
        looping = false;
        break;
      case InstallerPhase::Cancelled:
        QUILL_LOG(Debug) << "Cancelled installation of " << productName_;
        // A failed phase arrives here too, with its error set; only a requested cancel counts as
        // cancelled.
        cancelled = !error;
        onDownloadStateChanged(model::DownloadState::Cancelled);
        phaseWord_ = value(InstallerPhase::Stopped);
        break;
      case InstallerPhase::Paused:
        // phaseWord_ stays at Paused, which the result below reads; another run without a resume()
        // before it would pause again at once.
        onDownloadStateChanged(model::DownloadState::Paused);
        looping = false;
        break;
      case InstallerPhase::Resuming:
        QUILL_LOG(Debug) << "Resume installation of " << productName_;
        onDownloadStateChanged(model::DownloadState::Preparing);
        // Resuming plans anew from Prepare instead of re-entering the phase that was interrupted.
        phaseWord_ = value(InstallerPhase::Prepare);
        break;
      case InstallerPhase::Stopped:
        running_ = false;
        looping = false;
        break;
      default:
        phaseWord_ = value(InstallerPhase::Finished);
        break;
    }
  }
  onStop();
  return InstallResult{error, phaseWord_.load() == value(InstallerPhase::Paused), cancelled};
}

}  // namespace lanyte

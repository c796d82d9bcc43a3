/*
 * Lays out a Java runtime's directories and translates the base installer's phases into the state
 * and progress of the game's download entry. Both progress hooks end in report, which places the
 * fraction inside the current phase's window. An error is recorded under errorLock_ and sent to
 * the game's callbacks; the record later makes a cancelled phase show as failed. Starting a run
 * clears it.
 */
#include "launcher/core/game/starter/JREInstaller.h"

#include "launcher/core/game/DownloadProgressContext.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace quillmere_java {

// The parameters are moved into the members, so the body must read the members. For base "/d",
// platform "linux-x64" and component "c1", platformDir is "/d/runtime/c1/linux-x64" and the
// staging directory is its sibling "linux-x64_staging". The executable lies in a further "c1"
// below platformDir.
JavaRuntimePaths::JavaRuntimePaths(const varnok::filesystem::path& base, std::string platformName,
                                   std::string componentName)
    : platform(std::move(platformName)), component(std::move(componentName)) {
  componentDir = base / "runtime" / component;
  platformDir = componentDir / platform;
  stagingDir = componentDir / (platform + "_staging");
  hashCacheFile = platformDir / (component + ".sha1");
  executable = platformDir / component /
               varnok::filesystem::path::from_generic_string(platform::platformFacts().javaExecutable);
}

std::string javaRuntimePlatform() {
  const platform::PlatformFacts& facts = platform::platformFacts();
  return facts.osName + (facts.architecture == "x86" ? "-x86" : "-x64");
}

JREInstaller::JREInstaller(std::shared_ptr<GameCallbacks> callbacks,
                           std::shared_ptr<EventThread> eventThread, std::string downloadId,
                           const std::string& component, lanyte::release target,
                           const std::string& versionName,
                           varnok::filesystem::base_filesystem* filesystem,
                           const JavaRuntimePaths& paths, std::weak_ptr<varnok::net::NetQueue> queue)
    : lanyte::LanyteInstaller(0, "java-runtime", component, std::move(target), versionName, "release",
                              filesystem, paths.platformDir, paths.stagingDir, std::move(queue)),
      callbacks_(callbacks),
      progress_(std::make_shared<JREInstallerProgressContext>(200, std::move(eventThread), callbacks,
                                                              0.7, 0.2, std::move(downloadId))),
      component_(component),
      versionName_(versionName) {}

JREInstaller::~JREInstaller() = default;

std::optional<model::DownloadState> JREInstaller::progressStage(std::int32_t phase, bool errorRecorded) {
  using State = model::DownloadState;
  switch (static_cast<lanyte::InstallerPhase>(phase)) {
    case lanyte::InstallerPhase::Prepare: return State::Preparing;
    case lanyte::InstallerPhase::Download: return State::Downloading;
    case lanyte::InstallerPhase::Install: return State::Finalizing;
    case lanyte::InstallerPhase::ResolveDependencies: return State::CheckingDependencies;
    case lanyte::InstallerPhase::Cleanup: return State::Finalizing;
    case lanyte::InstallerPhase::Finished: return State::Succeeded;
    // An installation ended by an error also arrives here as cancelled; the recorded error keeps
    // it from looking like the user's choice.
    case lanyte::InstallerPhase::Cancelled: return errorRecorded ? State::Errored : State::Cancelled;
    case lanyte::InstallerPhase::Paused:
    case lanyte::InstallerPhase::Resuming:
    case lanyte::InstallerPhase::Stopped: return State::Idle;
  }
  // Reached for a number that matches no phase above; report then leaves the entry alone.
  return std::nullopt;
}

double JREInstaller::phaseFraction(std::uint64_t done, std::uint64_t total) {
  if (total == 0)
    return 0;
  // Converting before dividing keeps the fraction: 50 of 200 gives 0.25, where integer division
  // would give 0.
  return static_cast<double>(done) / static_cast<double>(total);
}

void JREInstaller::onStart() {
  {
    // Without this reset, a cancelled second run would show the error of the first.
    std::lock_guard<std::mutex> held(errorLock_);
    recordedError_.reset();
  }
  progress_->startReporting();
}

void JREInstaller::onStop() { progress_->stopReporting(); }

void JREInstaller::report(double fraction, std::optional<std::uint64_t> done,
                          std::optional<std::uint64_t> total) {
  bool errorRecorded = false;
  {
    std::lock_guard<std::mutex> held(errorLock_);
    errorRecorded = recordedError_.has_value();
  }
  // The phase is read once, so the stage and the window belong to the same phase even if it
  // changes meanwhile.
  const std::int32_t current = phase();
  const auto stage = progressStage(current, errorRecorded);
  const auto window = operationName(current);
  if (!stage || !window)
    return;
  // A window from 0.2 to 0.8 with a fraction of 0.5 gives 0.2 + 0.6 * 0.5 = 0.5 of the
  // installation. The context was given 0.7 and 0.2 to fit that into the whole entry.
  progress_->setProgress(window->start + (window->end - window->start) * fraction, done, total);
  progress_->setStage(*stage);
}

void JREInstaller::reportProgress(double fraction, bool /*force*/) {
  report(fraction, std::nullopt, std::nullopt);
}

void JREInstaller::reportStageProgress(std::uint64_t current, std::uint64_t total, bool /*force*/) {
  report(phaseFraction(current, total), current, total);
}

void JREInstaller::onError(const model::LaunchError& error) {
  {
    // The lock is released before the callbacks run, so a callback that leads back into this
    // installer does not block on errorLock_.
    std::lock_guard<std::mutex> held(errorLock_);
    recordedError_ = error;
  }
  callbacks_->OnLaunchFailed({error});
}

// Accepts the base installer's solution unchanged.
bool JREInstaller::adjustUpdateSolution(std::optional<lanyte::UpdateSolution>& /*solution*/) {
  return true;
}

}  // namespace quillmere_java

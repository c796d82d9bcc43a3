#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/lanyte/Release.h"
#include "common/src/lanyte/UpdateSolution.h"
#include "launcher/core/lanyte/Installer.h"
#include "launcher/core/lanyte/StorageFigures.h"
#include "launcher/core/lanyte/StorageReserver.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LaunchError.h"

namespace varnok::net {
class NetQueue;
}

namespace lanyte {

// The phases of a run, and the requests pending in its control word.
enum class InstallerPhase : std::int32_t {
  Prepare = 0,
  Download = 1,
  Install = 2,
  ResolveDependencies = 3,
  Cleanup = 4,
  Finished = 5,
  Cancelled = 6,
  Paused = 7,
  Resuming = 8,
  Stopped = 9,
};

// How a run ended: its error, whether it stopped paused (to be resumed by another run), and
// whether it was cancelled on request (a cancelled run has no error but installed nothing).
struct InstallResult {
  std::optional<model::LaunchError> error;
  bool paused = false;
  bool cancelled = false;
};

// The share of the overall progress a phase covers, with the states that show it.
struct StageWindow {
  model::DownloadState downloadState = model::DownloadState::Idle;
  model::GameInstanceState gameInstanceState = model::GameInstanceState::Waiting;
  double start = 0;
  double end = 0;
};

// Makes an install directory (`baseDir` / `installDirName`) hold a target release of the
// delivery service: prepare (plan, check the disk space and reserve it), download into the
// staging directory, carry out the file operations, clean up, then a dependency hook of the
// kinds. run() works on the calling thread; pause, cancel and resume may come from any thread
// and are taken between phases (the download and install phases stop early when `running`
// clears). Beside the install directory live its hash cache (installDirName + ".sha1"), the
// version file ".version" and the placeholder files (installDirName + ".space" + index).
// Nothing is written outside the install directory, its side files and the staging directory:
// an operation whose target lies, with links resolved, outside the install directory fails,
// and no file is written through a link at its own name. Only content whose digest matches
// the plan is installed, and only by moving it, verified, from staging: a failed or killed run
// leaves each path with its old content or its new one, and deletes nothing of the old release
// before every new file is in place.
class LanyteInstaller : public Installer {
 public:
  // Failed attempts of one download in one run before the run fails with its error.
  static constexpr int kMaxFailedAttempts = 5;

  LanyteInstaller(std::int32_t intent, std::string productName, std::string installDirName,
                  release target, const std::string& versionText, const std::string& secondText,
                  varnok::filesystem::base_filesystem* fs, const varnok::filesystem::path& baseDir,
                  const varnok::filesystem::path& stagingDir,
                  std::weak_ptr<varnok::net::NetQueue> queue);
  ~LanyteInstaller() override;

  InstallResult run();

  std::int32_t getState() const override { return intent_.load(); }
  void pause() override;
  void cancel() override;
  void resume() override;
  // The next run starts afresh at Prepare, with this intent.
  void setState(std::int32_t intent);
  bool isInPhase(std::int32_t phase) const { return phaseWord_.load() == phase; }

  // The window of `phase` in the overall progress; none for the phases no state shows.
  std::optional<StageWindow> operationName(std::int32_t phase) const;

  // The figures of installing `target` into `installDir` without running: inspects what is
  // there (through `cacheFile`), plans, applies adjustUpdateSolution.
  StorageFigures createUpdateSolution(const release& target, varnok::filesystem::base_filesystem& fs,
                                      const varnok::filesystem::path& installDir,
                                      const varnok::filesystem::path& cacheFile,
                                      const varnok::filesystem::path& stagingDir);

  const std::string& productName() const { return productName_; }
  const std::string& secondText() const { return secondText_; }
  const varnok::filesystem::path& installDirectory() const { return installDir_; }
  const varnok::filesystem::path& stagingDirectory() const { return stagingDir_; }

  // Test hooks: the pause before the next attempt of a failed download (1 s doubling up to
  // 30 s by default).
  void setRetryDelaysForTesting(std::chrono::milliseconds first, std::chrono::milliseconds most);
  // Test hook: how many finished small downloads are put on the disk at once while more
  // arrive (256 by default).
  void setStagingSyncEveryForTesting(std::uint64_t files) { stagingSyncEvery_ = files; }

 protected:
  // Hooks of the kinds; the plain installer does nothing in them (resolveDependencies reports
  // the end of its phase and succeeds).
  virtual std::optional<model::LaunchError> resolveDependencies();
  virtual void onStart() {}
  virtual void onStop() {}
  virtual void reportProgress(double /*fraction*/, bool /*force*/) {}
  virtual void reportStageProgress(std::uint64_t /*current*/, std::uint64_t /*total*/,
                                   bool /*force*/) {}
  virtual void onError(const model::LaunchError& /*error*/) {}
  virtual void onDownloadStateChanged(model::DownloadState /*state*/) {}
  virtual bool adjustUpdateSolution(std::optional<UpdateSolution>& /*solution*/) { return false; }

  std::int32_t phase() const { return phaseWord_.load(); }
  varnok::filesystem::base_filesystem* filesystem() const { return fs_; }
  // Whether a pause or cancel is pending, for hooks that wait on something outside the run.
  bool stopRequested() const {
    const std::int32_t request = controlWord_.load();
    return request == static_cast<std::int32_t>(InstallerPhase::Paused) ||
           request == static_cast<std::int32_t>(InstallerPhase::Cancelled);
  }
  std::chrono::steady_clock::time_point lastProgressReport;

 private:
  std::optional<model::LaunchError> prepare();
  std::optional<model::LaunchError> performDownloads();
  // The names in the staging directory (one listing), or nothing when it cannot be listed.
  std::optional<std::set<std::string>> stagedNames() const;
  // Decodes a staged LZMA download into decodedContent(destination) and checks its digest.
  std::optional<model::LaunchError> decodeStaged(const DownloadItem& item);
  // What the release asks that no file operation can do, refused before anything changes.
  // Planned once the plan is made, so that a run that cannot finish changes nothing.
  std::optional<model::LaunchError> refuseWhatCannotBeInstalled(
      const std::vector<InstallOperation>& operations) const;
  std::optional<model::LaunchError> performInstallation();
  void cleanup();
  // The calling thread's id as the hash-cache log lines name it.
  static std::string callingThreadId();
  // Posts a pause, cancel or resume request; one equal to the pending one is ignored.
  void post(InstallerPhase request);

  std::map<std::int32_t, float> stageWeights_;
  std::atomic<std::int32_t> phaseWord_{static_cast<std::int32_t>(InstallerPhase::Prepare)};
  std::atomic<std::int32_t> controlWord_{static_cast<std::int32_t>(InstallerPhase::Prepare)};
  std::atomic<bool> running_{false};
  const std::string installDirName_;
  const release target_;
  std::atomic<std::int32_t> intent_;
  const std::string versionText_;
  const std::string secondText_;
  varnok::filesystem::base_filesystem* const fs_;
  const varnok::filesystem::path baseDir_;
  const varnok::filesystem::path installDir_;
  const varnok::filesystem::path stagingDir_;
  const std::weak_ptr<varnok::net::NetQueue> queue_;
  const std::string productName_;
  std::deque<DownloadItem> pendingDownloads_;
  std::vector<InstallOperation> operations_;
  std::uint64_t completedBytes_ = 0;
  std::uint64_t totalBytes_ = 0;
  std::unique_ptr<StorageReserver> reservation_;
  std::chrono::milliseconds firstRetryDelay_{1000};
  std::chrono::milliseconds mostRetryDelay_{30000};
  std::uint64_t stagingSyncEvery_ = 256;
};

}  // namespace lanyte

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "launcher/core/lanyte/LanyteInstaller.h"
#include "launcher/core/model/JointWriteAccess.h"

namespace lanyte {

// The installer of the Torvanel game: the LanyteInstaller's file work, shown in the models as
// one game instance of the product with the download entry "download-lanyte-" + product id;
// after the files of a new installation or a repair are in place it runs the prerequisites
// installer the release ships (when it ships one) and waits for it; and an update keeps the
// clock-skew file that the release no longer lists unless its whole directory goes.
// All hooks run on the thread of run(); model changes hold the download-queue and
// game-instances stores together.
class TorvanelInstaller : public LanyteInstaller {
 public:
  static constexpr const char* kDownloadIdPrefix = "download-lanyte-";
  static constexpr const char* kPrerequisitesInstaller =
      "Engine/Extras/Redist/en-us/UE4PrereqSetup_x64.exe";
  static constexpr const char* kKeptFile = "Torvanel/Binaries/Win64/ClockSkew.json";
  // A progress update that is not forced is dropped within this time of the last one written.
  static constexpr auto kProgressInterval = std::chrono::milliseconds(33);

  using LanyteInstaller::LanyteInstaller;
  ~TorvanelInstaller() override;

  // Each notes that the next run has a request to take.
  void cancel() override;
  void resume() override;
  // True while the last run stopped paused and no resume or cancel came since: another run
  // would take nothing and only write the models again.
  [[nodiscard]] bool waitsForResume() const;

  // Makes sure the product has a game instance and that one a download entry; the game
  // instance's id. An id already in "current" is never added again. A new entry clears the
  // failure a previous run left on the game (its state and errors): the user asked again.
  static std::uint32_t ensureDownloadEntry(const std::string& productId, std::int32_t intent);
  // The bytes a stage has counted of its total.
  struct Bytes {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
  };
  // One progress step into the game instance and its download entry; a step without bytes (a
  // stage that counts none) keeps the entry's last count, and a Succeeded one counts them all.
  // A Succeeded, Errored or Cancelled step moves the entry to "completed" and clears the game's
  // download id.
  static void updateModels(std::uint32_t instanceId, model::DownloadState downloadState,
                           model::GameInstanceState gameState, double progress,
                           std::optional<Bytes> bytes = std::nullopt);
  // Runs the prerequisites installer of a new installation or repair when the release has one.
  std::optional<model::LaunchError> installPrerequisites();

  // The verdict on the prerequisites installer's exit code: none for 0, 1602 and 1618.
  static std::optional<model::LaunchError> judgeExitCode(int code);

  // Replaces the clock of the progress throttle.
  void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> now);

 protected:
  std::optional<model::LaunchError> resolveDependencies() override;
  void onStart() override;
  void onStop() override;
  void reportProgress(double fraction, bool force) override;
  void reportStageProgress(std::uint64_t current, std::uint64_t total, bool force) override;
  void onError(const model::LaunchError& error) override;
  void onDownloadStateChanged(model::DownloadState state) override;
  bool adjustUpdateSolution(std::optional<UpdateSolution>& solution) override;

 private:
  using Models = model::JointWriteAccess<model::DownloadQueue, model::GameInstances>;
  // The game instance that shows this run, or null (reported).
  model::GameInstance* shownGame(Models& models) const;
  // The stage window to write into, or none (throttled, no window or no game instance).
  std::optional<StageWindow> progressWindow(bool force);
  // Waits for the prerequisites installer's exit code; none when the run was paused or
  // cancelled first.
  std::optional<int> waitForExit(std::future<int>& exitCode) const;

  std::optional<std::uint32_t> mInstanceId;
  model::GameInstanceState mErrorState = model::GameInstanceState::InstallFailed;
  // Set when a run reached its dependency step without error: the run then ends Succeeded.
  bool completed_ = false;
  // Set when this run reported an error: the cancel that ends it keeps the game's failed state.
  bool failed_ = false;
  // A resume or cancel came after the last run began; cleared as a run begins.
  std::atomic<bool> requestSinceRun_{false};
  std::function<std::chrono::steady_clock::time_point()> now_ = [] {
    return std::chrono::steady_clock::now();
  };
};

}  // namespace lanyte

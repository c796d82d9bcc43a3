// The game's files: the asset index, the check of every file on disk, the size to fetch and the
// downloads, one file at a time.
#include <chrono>
#include <set>

#include "common/src/logging/LogStatements.h"
#include "common/src/logging/PathAliases.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/game/DownloadProgressContext.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/launch/AssetIndex.h"
#include "launcher/core/game/launch/PathComponent.h"
#include "launcher/core/game/starter/ClientStarter.h"
#include "launcher/core/game/starter/QuillmereInstance.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "common/src/build/Constants.h"

namespace quillmere_java {

// Fetches the index file if the copy on disk will not do, loads it, and appends one download per
// asset object to downloads_. The objects are only known after the load, which is why this step
// precedes the check of all files.
std::optional<model::LaunchError> ClientStarter::PrepareAssetIndex() {
  AssetIndex& index = *instance_->assetIndex;
  // The id becomes part of the index file's path, so it is checked before that path is built.
  if (!isSafePathComponent(index.getId())) {
    model::LaunchError error(model::LaunchErrors::CORRUPT_ASSET_INDEX);
    error.addDetails("Invalid asset index id " + index.getId());
    return error;
  }
  const varnok::filesystem::path assets = instance_->AssetsDirectory();
  const varnok::filesystem::path file =
      assets / varnok::filesystem::path::from_generic_string("indexes/" + index.getId() + ".json");
  auto indexFile = std::make_shared<Downloadable>(index.getUrl(), file, file.filename(),
                                                  index.getSize(), index.getSha1(), true);
  if (auto error = indexFile->prepare(*filesystem_, LogSink(), netQueue_))
    return error;
  ForwardLogEntry(LogEntry(LogEntry::Level::Debug, "Prepared asset index"));
  if (indexFile->state() != Downloadable::State::Ready) {
    // This pointer refers to the transferStats member but shares ownership of the whole services
    // object, which therefore lives as long as a download still holds the statistics.
    std::shared_ptr<io::quillmereservices::TransferStats> stats(servicesApi_,
                                                                &servicesApi_->transferStats);
    if (auto error = indexFile->download(*filesystem_, LogSink(), netQueue_, stats).get())
      return error;
  }
  if (auto error = index.load(assets, *filesystem_))
    return error;
  const std::string& host = serviceAddresses().gameAssetsBaseUrl;
  for (const auto& object : index.objects()) {
    // The name serves messages about the file: the file name of the first virtual path, or the
    // hash for an object that has none.
    const std::string name =
        object->virtualPaths.empty() ? object->hash : object->virtualPaths.front().filename();
    downloads_.push_back(std::make_shared<Downloadable>(host + object->hashPath,
                                                        AssetObjectPath(*object, assets), name,
                                                        object->size, object->hash, true));
  }
  return std::nullopt;
}

// Removes duplicates, checks each remaining file, and keeps only those that still need fetching.
// An error in one file does not stop the loop, so a single report names all the files that failed.
bool ClientStarter::PrepareFiles() {
  addLog(LogEntry::Level::Debug,
         "Have " + std::to_string(downloads_.size()) + " total files to check or download");
  std::set<varnok::filesystem::path> seen;
  std::vector<std::shared_ptr<Downloadable>> unique;
  for (auto& file : downloads_) {
    // Entries with the same local path would be checked and fetched twice. The first one wins and
    // the order is kept: paths A, B, A leave A, B.
    if (seen.insert(file->localPath()).second) {
      unique.push_back(std::move(file));
      continue;
    }
    QUILL_LOG_BREADCRUMB(Warning, game)
        << "Skipping download of " << file->localPath()
        << ", since it's a duplicate";
  }
  downloads_ = std::move(unique);

  // The number of stages is taken after the duplicates are gone, because the loop commits exactly
  // one stage per remaining file.
  auto progress = std::make_shared<PrepareProgressContext>(
      kProgressIntervalMs, controller_->getEventThread(), callbacks_, 0.0, 0.1, downloadId_,
      static_cast<std::uint32_t>(downloads_.size()));
  progress->startReporting();
  std::vector<model::LaunchError> errors;
  for (const auto& file : downloads_) {
    // An exception is turned into an error that carries the file's name, so the checks of the
    // other files still run.
    try {
      if (auto error = file->prepare(*filesystem_, LogSink(), netQueue_))
        errors.push_back(std::move(*error));
    } catch (const std::exception& failure) {
      ForwardLogEntry(LogEntry(LogEntry::Level::Debug, failure.what()));
      model::LaunchError error(model::LaunchErrors::INTERNAL_ERROR);
      error.setName("Preparing " + file->name()).addDetails(failure.what());
      errors.push_back(std::move(error));
    } catch (...) {
      ForwardLogEntry(LogEntry(LogEntry::Level::Debug, "Unknown error"));
      model::LaunchError error(model::LaunchErrors::INTERNAL_ERROR);
      error.setName("Preparing " + file->name());
      errors.push_back(std::move(error));
    }
    // Committed for a failed file too, otherwise the count would fall short of the number given
    // above.
    progress->commitStage();
  }
  progress->stopReporting();
  if (!errors.empty()) {
    addLog(LogEntry::Level::Error, "Preparations encountered errors");
    callbacks_->OnLaunchFailed(errors);
  }
  // Files that are Ready need no download. Natives among them stay reachable through natives_,
  // which holds its own pointers.
  std::erase_if(downloads_, [](const std::shared_ptr<Downloadable>& file) {
    return file->state() == Downloadable::State::Ready;
  });
  return errors.empty();
}

namespace {

// What the file should weigh: its expected size, else what is on disk, else nothing.
std::uint64_t remoteSize(const Downloadable& file) {
  return file.expectedSize().value_or(file.localSize().value_or(0));
}

}  // namespace

// Adds up what is left to fetch for the progress total and for the log line, then opens the log
// window if the profile asks for it and tells the callbacks that downloading begins.
bool ClientStarter::TallyDownloadSize() {
  std::uint64_t remotes = 0;
  std::uint64_t locals = 0;
  for (const auto& file : downloads_) {
    // A file of 100 bytes with 30 on disk adds 70 to totalBytes_. With 120 on disk it adds
    // nothing, and the minimum taken below counts it as 100 local bytes, so remotes - locals
    // cannot wrap around either.
    const std::uint64_t local = file->localSize().value_or(0);
    const std::uint64_t remote = remoteSize(*file);
    // A local file larger than announced adds nothing rather than wrapping around.
    if (local > remote)
      QUILL_LOG_BREADCRUMB(Warning, game)
          << "Download " << file->name() << " has more than is available? Locally it's " << local
          << " bytes, but remotely it's " << remote;
    else
      totalBytes_ += remote - local;
    remotes += remote;
    locals += std::min(local, remote);
  }
  // Natives are added in full whether or not they are on disk, so totalBytes_ can exceed the
  // logged figure: 70 bytes missing plus a Ready natives archive of 50 gives 120 here and 70 in
  // the log.
  for (const auto& entry : natives_)
    totalBytes_ += remoteSize(*entry.file);
  if (locals == remotes)
    addLog(LogEntry::Level::Info, "Quillmere client " + instance_->versionId + " is ready to start.");
  else
    addLog(LogEntry::Level::Info, "Quillmere client " + instance_->versionId + " requires " +
                                      std::to_string(remotes - locals) + " bytes to download.");
  bool showLog = false;
  {
    // The inner block releases the profiles before showLogWindow is called, so the controller does
    // not run under this access.
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    showLog = profiles.peek().settings.showGameLog;
  }
  if (showLog)
    controller_->showLogWindow(instance_->id);
  callbacks_->MarkDownloading();
  return true;
}

// Fetches the files one after another, blocking the start task on each, and gives up at the first
// failure. An empty list returns early, without the timing line or the telemetry event.
bool ClientStarter::DownloadFiles() {
  const auto started = std::chrono::steady_clock::now();
  if (downloads_.empty()) {
    addLog(LogEntry::Level::Debug, "Nothing to download!");
    return true;
  }
  addLog(LogEntry::Level::Debug, "Downloading " + std::to_string(downloads_.size()) + " files");
  // The second fraction is smaller when a Java runtime is to be installed, which leaves room on
  // the progress bar for that stage.
  auto progress = std::make_shared<DownloadProgressContext>(
      kProgressIntervalMs, controller_->getEventThread(), callbacks_, 0.1,
      javaInstaller_ ? 0.6 : 0.8, downloadId_, totalBytes_);
  progress->startReporting();
  std::shared_ptr<io::quillmereservices::TransferStats> stats(servicesApi_,
                                                              &servicesApi_->transferStats);
  for (const auto& file : downloads_) {
    // Attached before the download starts, so that the reports can follow this file's bytes while
    // the task waits in get().
    progress->attach(file);
    if (auto error = file->download(*filesystem_, LogSink(), netQueue_, stats).get()) {
      progress->setFailed(true);
      callbacks_->OnLaunchFailed({std::move(*error)});
      break;
    }
    progress->commitStage();
  }
  // Both ways out of the loop pass here, so the last file is let go and the reporting ends after a
  // failure as well.
  progress->detach();
  progress->stopReporting();
  const bool failed = progress->hasFailed();
  addLog(LogEntry::Level::Debug, failed ? "Downloads failed" : "Downloads successful");
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  addLog(LogEntry::Level::Info,
         "TIMER: Downloads took " + std::to_string(seconds.count()) + " seconds.");
  // The statistics are sent after failed downloads too, but not when there are none.
  const Json::Value statistics = servicesApi_->transferStats.toJson();
  if (!statistics.empty())
    controller_->postTelemetryEvent("services_latency",
                                    io::quillmereservices::PrivacyTagEnterprise::PublicNonPersonalData,
                                    statistics);
  return !failed;
}

}  // namespace quillmere_java

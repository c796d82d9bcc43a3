/*
 * Drives a launch from the collection of its files to the closing of its download entry. The
 * constructor gathers the downloads and the class path, Prepare adds the asset objects, registers
 * the queue entry and checks the files, and Start runs the remaining stages on another thread.
 * Prepare has to finish before Start, because the stages read the lists, the download id and the
 * Java choice that it leaves in the members without a lock. RegisterDownload and FinishStart open
 * and close the queue entry; both take the gameInstances access before the download queue's, an
 * order to keep so that they cannot deadlock.
 */
#include "launcher/core/game/starter/ClientStarter.h"

#include <algorithm>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/launch/AssetIndex.h"
#include "launcher/core/game/process/Process.h"
#include "launcher/core/game/starter/JREInstaller.h"
#include "launcher/core/game/starter/QuillmereInstance.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace quillmere_java {
namespace {

// The download ids of the process's launches; read and advanced inside the gameInstances
// model's write access, which serialises it.
std::uint64_t nextDownloadNumber = 0;

}  // namespace

// Rethrows the stored exception to recover its type; one that is not a std::exception gives the
// error without details. The pointer must not be null, as std::rethrow_exception requires.
model::LaunchError internalLaunchError(const std::exception_ptr& failure) {
  model::LaunchError error(model::LaunchErrors::INTERNAL_ERROR);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& thrown) {
    error.addDetails(thrown.what());
  } catch (...) {
  }
  return error;
}

// servicesApi_ is created from netQueue_, so netQueue_ must stay declared before it in the class.
// The instance needs a gameJar, while its loggerConfig may be absent.
ClientStarter::ClientStarter(std::shared_ptr<controller::LauncherController> controller,
                             QuillmereInstance* instance, std::shared_ptr<GameCallbacks> callbacks,
                             varnok::filesystem::base_filesystem* filesystem)
    : controller_(std::move(controller)),
      instance_(instance),
      callbacks_(std::move(callbacks)),
      filesystem_(filesystem),
      netQueue_(std::make_shared<varnok::net::NetQueue>()),
      servicesApi_(io::quillmereservices::QuillmereServicesApi::create(netQueue_)) {
  downloads_.push_back(instance_->gameJar->MakeDownloadable(instance_->VersionsDirectory()));
  if (instance_->loggerConfig)
    downloads_.push_back(
        instance_->loggerConfig->MakeDownloadable(instance_->AssetsDirectory() / "log_configs"));
  const std::string& separator = platform::platformFacts().classPathSeparator;
  for (const GameLibrary& library : instance_->libraries) {
    // A natives archive shares one Downloadable between downloads_ and natives_, so natives_ still
    // holds the file after PrepareFiles has removed it from downloads_.
    auto file = library.MakeDownloadable(instance_->LibrariesDirectory());
    downloads_.push_back(file);
    if (library.IsNatives())
      natives_.push_back(Natives{library, file});
    else
      classpath_ += (instance_->LibrariesDirectory() / library.Path()).string() + separator;
  }
  // The game jar goes last and takes no separator: with ":" as separator, libraries a.jar and
  // b.jar and the game jar g.jar give a.jar:b.jar:g.jar, each with its directory in front. Natives
  // archives are left out.
  classpath_ += (instance_->VersionsDirectory() / instance_->gameJar->RelativePath()).string();
}

ClientStarter::~ClientStarter() = default;

void ClientStarter::addLog(LogEntry::Level level, std::string message) {
  ForwardLogEntry(LogEntry(level, std::move(message)));
}

void ClientStarter::reportFailure(model::LaunchError error) {
  callbacks_->OnLaunchFailed({std::move(error)});
}

void ClientStarter::ForwardLogEntry(LogEntry entry) {
  callbacks_->AddLogEntry(std::move(entry));
}

Downloadable::LogFunction ClientStarter::LogSink() {
  // A weak pointer, so that a download holding on to the function does not keep the callbacks
  // alive; entries that arrive after they are gone are dropped.
  std::weak_ptr<GameCallbacks> weak = callbacks_;
  return [weak](LogEntry entry) {
    if (const auto callbacks = weak.lock())
      callbacks->AddLogEntry(std::move(entry));
  };
}

// The order matters. A failure of the asset index comes before any queue entry exists; the Java
// installer and the progress reports need the id that RegisterDownload stores; the tally needs the
// list that PrepareFiles has reduced. EnsureGameDirectory and PrepareFiles report their own
// failures, hence the bare returns.
void ClientStarter::Prepare() {
  addLog(LogEntry::Level::Info, "Preparing to launch quillmere client for " + instance_->versionId);
  if (!EnsureGameDirectory())
    return;
  if (auto error = PrepareAssetIndex()) {
    reportFailure(std::move(*error));
    return;
  }
  RegisterDownload(instance_->id);
  if (auto error = PrepareJavaRuntime()) {
    reportFailure(std::move(*error));
    return;
  }
  if (!PrepareFiles())
    return;
  TallyDownloadSize();
}

bool ClientStarter::EnsureGameDirectory() {
  std::error_code ec;
  // Anything other than a directory at this path, a plain file included, goes on to the creation
  // below, whose error code ends up in the failure's details.
  if (filesystem_->status(instance_->gameDirectory, ec).type == varnok::filesystem::file_type::directory)
    return true;
  if (filesystem_->create_directories(instance_->gameDirectory, ec)) {
    addLog(LogEntry::Level::Debug, "Created game directory " + instance_->gameDirectory.string());
    return true;
  }
  reportFailure(model::LaunchError(model::LaunchErrors::CANT_CREATE_DIRECTORY)
                    .setFile(instance_->gameDirectory, *filesystem_)
                    .addDetails(ec));
  return false;
}

std::string ClientStarter::RegisterDownload(std::uint32_t gameInstanceId) {
  model::GameInstances::WriteAccess instances;
  std::string id;
  if (model::GameInstance* instance = instances.get().findById(gameInstanceId)) {
    // An instance that already has an id keeps it and uses up no number; otherwise the first
    // launch gets JavaGameDownload0 and the next JavaGameDownload1.
    if (!instance->downloadId)
      instance->downloadId = "JavaGameDownload" + std::to_string(nextDownloadNumber++);
    instance->state = model::GameInstanceState::Downloading;
    id = *instance->downloadId;
  } else {
    // The controller registers the instance before it prepares; without one the launch still
    // needs a download entry of its own for its progress.
    id = "JavaGameDownload" + std::to_string(nextDownloadNumber++);
  }
  model::DownloadQueue::WriteAccess queue;
  queue.get().current.push_back(id);
  model::DownloadQueueEntry& entry = queue.get().pool[id];
  entry.id = id;
  entry.gameInstanceId = gameInstanceId;
  entry.state = model::DownloadState::Preparing;
  entry.intent = model::DownloadIntent::Install;
  // Kept here as well, so that FinishStart can close the entry when the game instance can no
  // longer be found.
  downloadId_ = id;
  return id;
}

std::future<ClientStarter::Result> ClientStarter::Start() {
  addLog(LogEntry::Level::Info, "Starting!");
  // The future of std::async waits in its destructor, so a caller that drops it blocks until the
  // task has ended.
  return std::async(std::launch::async, [this] {
    Result result;
    try {
      // The first stage that returns false skips the rest and leaves the result empty.
      if (DownloadFiles() && InstallJavaRuntime() && ExtractNatives() && AnnounceLogConfiguration() &&
          ReconstructAssets())
        result = LaunchProcess();
    } catch (...) {
      // Otherwise the launch would stay in its download for good, with nothing reported.
      reportFailure(internalLaunchError(std::current_exception()));
      result = {};
    }
    // Reached after success, a failed stage and an exception alike, and before the future becomes
    // ready, so whoever waits on it finds the models already updated.
    FinishStart(result.first ? model::DownloadState::Succeeded : model::DownloadState::Errored);
    return result;
  });
}

bool ClientStarter::AnnounceLogConfiguration() {
  const auto& config = instance_->loggerConfig;
  if (!config) {
    addLog(LogEntry::Level::Warn,
           "Version does not support log configuration, will assume one plaintext entry per line");
    return true;
  }
  addLog(LogEntry::Level::Info, std::string("Using ") + (config->IsCustom() ? "custom" : "default") +
                                    " game log configuration " + config->PathText() + " (outputs " +
                                    (config->IsXml() ? "XML" : "plaintext") + ")");
  // XML parsing has to be switched on before LaunchProcess, since the game may write its first
  // events as soon as it runs.
  if (config->IsXml())
    callbacks_->EnableXmlLogEvents();
  return true;
}

void ClientStarter::FinishStart(model::DownloadState result) {
  model::GameInstances::WriteAccess instances;
  model::GameInstance* instance = instances.get().findById(instance_->id);
  // Without its game instance the start still closes the entry it registered.
  std::optional<std::string> downloadId =
      instance ? instance->downloadId
               : (downloadId_.empty() ? std::nullopt : std::optional<std::string>(downloadId_));
  if (instance) {
    instance->state = result == model::DownloadState::Succeeded ? model::GameInstanceState::Running
                                                                : model::GameInstanceState::LaunchFailed;
    // With the id cleared, the next launch of this instance draws a new number instead of
    // reopening the finished entry.
    instance->downloadId.reset();
  }
  if (!downloadId)
    return;
  model::DownloadQueue::WriteAccess access;
  model::DownloadQueue& queue = access.get();
  const auto found = std::find(queue.current.begin(), queue.current.end(), *downloadId);
  if (found != queue.current.end())
    queue.current.erase(found);
  queue.completed.push_back(*downloadId);
  const auto entry = queue.pool.find(*downloadId);
  if (entry != queue.pool.end()) {
    // A failed start is also shown as complete in bytes and progress, so only the state tells
    // success from failure.
    entry->second.currentBytes = entry->second.totalBytes;
    entry->second.state = result;
    entry->second.progress = 1.0;
  }
}

}  // namespace quillmere_java

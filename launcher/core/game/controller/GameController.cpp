/*
 * Takes a Java game from its launch configuration to its end, with one record per launch in
 * instanceEntries_. The configuration is checked and resolved, the record is registered, the
 * starter prepares the files, and its start-with-token call begins a task that waits for the
 * process and hands it to GameCallbacks. The end callback then takes the record out, reports the
 * end and releases the record on another thread. lock_ guards the records, the running count and
 * the run logs; code that also needs a model store opens that store after taking lock_. Run logs
 * outlive their records, so a log window can still attach after the end.
 */
#include "launcher/core/game/controller/GameController.h"

#include <asio/post.hpp>

#include <algorithm>
#include <thread>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/controller/GameEnd.h"
#include "launcher/core/game/launch/AssetIndex.h"
#include "launcher/core/game/launch/JavaLaunchConfiguration.h"
#include "launcher/core/game/launch/LibraryResolution.h"
#include "launcher/core/game/process/Process.h"
#include "launcher/core/game/starter/JavaRuntimeCheck.h"
#include "launcher/core/game/starter/LaunchPreparation.h"
#include "launcher/core/game/starter/QuillmereInstance.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

namespace quillmere_java {

// Without a controller the object is still built, but workDirectory_ is not set; the telemetry,
// window and release steps test controller_ before they use it.
GameController::GameController(std::shared_ptr<controller::LauncherController> controller,
                               varnok::filesystem::base_filesystem* filesystem)
    : controller_(std::move(controller)), filesystem_(filesystem) {
  if (controller_)
    workDirectory_ = controller_->getWorkDir();
  else
    QUILL_LOG(Error) << "Empty Launcher Controller";
}

GameController::~GameController() = default;

// The observer is called with observerLock_ held, and from the start and end of a game with lock_
// held as well. It must therefore not post an event, replace the observer or call a method here
// that takes lock_.
void GameController::postTelemetryEvent(const std::string& name,
                                        io::quillmereservices::PrivacyTagEnterprise tag,
                                        const Json::Value& data) {
  if (controller_)
    controller_->postTelemetryEvent(name, tag, data);
  std::lock_guard<std::mutex> held(observerLock_);
  if (telemetryObserver_)
    telemetryObserver_(name, tag, data);
}

// Waits for an observer call in progress, so the old observer is not called again once this
// returns. An empty function turns observing off.
void GameController::setTelemetryObserver(controller::TelemetryCallback observer) {
  std::lock_guard<std::mutex> held(observerLock_);
  telemetryObserver_ = std::move(observer);
}

void GameController::StartJavaGame(const JavaLaunchConfiguration& configuration,
                                   std::uint32_t gameInstanceId) {
  // Weak, because this controller keeps the callbacks in runLogs_: a strong pointer inside them
  // would form a cycle and neither would be freed.
  std::weak_ptr<GameController> weak = weak_from_this();
  auto callbacks = std::make_shared<GameCallbacks>(
      gameInstanceId, *filesystem_, configuration.id, [weak](std::uint32_t id) {
        if (const auto self = weak.lock())
          self->StartGameWithToken(id);
      });
  // Registered before the first step that can fail, so a log window can show the failure of a
  // launch that never gets a record.
  keepRunLog(gameInstanceId, callbacks);
  // A profile's own Java is asked what it is before anything is fetched for it: only a Java
  // runtime is started as the game, and its natives are of its own word size.
  std::vector<model::quillmere_java::LibraryDescriptor> descriptors = configuration.libraries;
  std::optional<JavaRuntime> ownJava;
  if (const JavaChoice java = chooseJava(configuration); java.executable) {
    JavaCheckOutcome checked = checkJavaRuntime(*filesystem_, *java.executable);
    if (!checked.runtime) {
      callbacks->OnLaunchFailed({unrecognisedJava(*java.executable, checked.failure, *filesystem_)});
      return;
    }
    ownJava = std::move(checked.runtime);
    // Must come before the libraries are resolved below, which reads these descriptors. They are a
    // copy because the configuration is const.
    assignNativeClassifiers(descriptors, ownJava->wordSize);
  }
  std::vector<model::LaunchError> errors;
  std::vector<GameLibrary> libraries;
  // Goes through every descriptor before failing, so two broken libraries are reported together. A
  // descriptor that gives neither a library nor an error is left out and does not stop the launch.
  for (const auto& descriptor : descriptors) {
    std::optional<model::LaunchError> error;
    if (auto library = resolveGameLibrary(descriptor, error, configuration.vanilla))
      libraries.push_back(std::move(*library));
    else if (error)
      errors.push_back(std::move(*error));
  }
  std::vector<std::string> gameArguments = flattenArguments(configuration.gameArguments);
  std::vector<std::string> jvmArguments = flattenArguments(configuration.jvmArguments);
  if (!errors.empty()) {
    callbacks->OnLaunchFailed(errors);
    return;
  }
  CreateGameInstance(gameInstanceId, std::move(callbacks), configuration, std::move(libraries),
                     std::move(gameArguments), std::move(jvmArguments), std::move(ownJava));
}

// Fills the launch's record, registers it and runs the preparation. A failure before the
// registration only has to be reported, since the record dies with this call; after it,
// forgetFailedLaunch must take the record out of instanceEntries_.
void GameController::CreateGameInstance(std::uint32_t id, std::shared_ptr<GameCallbacks> callbacks,
                                        const JavaLaunchConfiguration& configuration,
                                        std::vector<GameLibrary> libraries,
                                        std::vector<std::string> gameArguments,
                                        std::vector<std::string> jvmArguments,
                                        std::optional<JavaRuntime> ownJava) {
  auto instance = std::make_shared<QuillmereInstance>();
  instance->versionId = configuration.id;
  instance->vanilla = configuration.vanilla;
  instance->libraries = std::move(libraries);
  instance->jvmArguments = std::move(jvmArguments);
  instance->gameArguments = std::move(gameArguments);
  instance->substitutions = configuration.substitutions;
  instance->workDirectory = workDirectory_;
  instance->mainClass = configuration.mainClass;
  instance->gameCallbacks = callbacks;
  instance->id = id;

  JavaChoice java = chooseJava(configuration);
  instance->javaExecutable = std::move(java.executable);
  instance->javaComponent = std::move(java.component);
  instance->javaMajorVersion = java.majorVersion;
  // Empty unless the configuration's choice of Java named an executable, which StartJavaGame has
  // then checked.
  instance->ownJava = std::move(ownJava);

  std::optional<model::LaunchError> error;
  // A configured jar comes first and gets no download, even if downloads are listed. Otherwise the
  // configuration's id names the jar, with the "client" download if there is one.
  if (configuration.jar) {
    instance->gameJar = makeGameJar(*configuration.jar, std::nullopt, error);
  } else if (configuration.downloads) {
    const auto client = configuration.downloads->find("client");
    instance->gameJar = makeGameJar(
        configuration.id,
        client == configuration.downloads->end() ? std::nullopt
                                                 : std::optional<lanyte::Downloadable>(client->second),
        error);
  } else {
    instance->gameJar = makeGameJar(configuration.id, std::nullopt, error);
  }
  if (error) {
    callbacks->OnLaunchFailed({*error});
    return;
  }
  // Without an index of its own, the configuration's `assets` name is used, and "legacy" if that
  // is missing too.
  instance->assetIndex = configuration.assetIndex
                             ? makeAssetIndex(configuration.assetIndex->id, configuration.assetIndex)
                             : makeAssetIndex(configuration.assets.value_or("legacy"), std::nullopt);

  const varnok::filesystem::path configured =
      configuration.gameDir ? varnok::filesystem::path::from_native_string(*configuration.gameDir)
                            : workDirectory_;
  std::error_code ec;
  varnok::filesystem::path directory =
      configured.is_rooted() ? configured : filesystem_->absolute(configured, ec);
  // Skipped when making the path absolute failed, so that the first error is the one reported.
  if (!ec)
    directory = filesystem_->weakly_canonical(directory, ec);
  if (ec) {
    callbacks->OnLaunchFailed({model::LaunchError(model::LaunchErrors::INVALID_GAME_DIR)
                                   .setFile(configured, *filesystem_)
                                   .addDetails(ec)});
    return;
  }
  // The game directory comes with its missing parents, as the starter's own check makes it.
  const auto type = filesystem_->status(directory, ec).type;
  // Only the type decides here: `ec` may hold an error from the status call, and
  // create_directories gets to set it anew.
  if (type == varnok::filesystem::file_type::none || type == varnok::filesystem::file_type::not_found) {
    if (!filesystem_->create_directories(directory, ec)) {
      callbacks->OnLaunchFailed({model::LaunchError(model::LaunchErrors::CANT_CREATE_DIRECTORY)
                                     .setFile(directory, *filesystem_)
                                     .addDetails(ec)});
      return;
    }
  }
  instance->gameDirectory = directory;
  // GameCallbacks needs the directory before its Start, which the preparation below can lead to.
  callbacks->SetGameDirectory(directory);

  if (configuration.logging) {
    const auto client = configuration.logging->find("client");
    if (client != configuration.logging->end()) {
      instance->loggerConfig = makeLoggerConfig(client->second, "client", filesystem_, error);
      if (error) {
        callbacks->OnLaunchFailed({*error});
        return;
      }
    }
  }
  if (configuration.logConfig) {
    // A custom file is set on the logger configuration made from the "client" logging entry, so
    // without that entry there is nothing to apply it to.
    if (!instance->loggerConfig) {
      callbacks->OnLaunchFailed({model::LaunchError(model::LaunchErrors::LOG_CONFIG_NOT_SUPPORTED)});
      return;
    }
    // A value returned here is an error; an empty result means the custom file was accepted.
    if (auto custom = instance->loggerConfig->SetCustomFile(
            varnok::filesystem::path::from_native_string(*configuration.logConfig),
            configuration.logConfigIsXML.value_or(false))) {
      callbacks->OnLaunchFailed({*custom});
      return;
    }
  }

  QUILL_LOG_BREADCRUMB(Info, game) << "Creating ClientStarter with id " << id;
  // The starter gets a plain pointer to the record because the record owns the starter; shared
  // pointers both ways would keep each other alive.
  auto starter = std::make_shared<ClientStarter>(controller_, instance.get(), callbacks, filesystem_);
  {
    // The record must be registered before Prepare, because StartGameWithToken looks it up by id
    // and does nothing if it is missing. The lock ends before Prepare, because StartGameWithToken
    // takes it too.
    std::unique_lock<std::shared_mutex> held(lock_);
    instance->clientStarter = starter;
    model::GameInstances::WriteAccess access;
    if (model::GameInstance* record = access.get().findById(id)) {
      record->state = model::GameInstanceState::Waiting;
      record->directory = instance->gameDirectory.string();
    }
    // emplace keeps an entry that already has this id, so an id must not be used again while its
    // earlier launch still has a record.
    instanceEntries_.emplace(id, InstanceEntry{instance});
  }
  try {
    starter->Prepare();
  } catch (...) {
    // An exception from the preparation becomes an ordinary launch failure and does not reach the
    // caller.
    callbacks->OnLaunchFailed({internalLaunchError(std::current_exception())});
  }
  // A launch whose preparation failed never reaches the start task: its record, starter and
  // queue go now instead of staying for the rest of the process.
  bool handedOver = false;
  {
    std::shared_lock<std::shared_mutex> held(lock_);
    // The future stays valid after its task has ended, so a game that is already over by now still
    // counts as handed over.
    handedOver = instance->startTask.valid();
  }
  if (!handedOver)
    forgetFailedLaunch(id);
}

void GameController::forgetFailedLaunch(std::uint32_t id) {
  std::shared_ptr<QuillmereInstance> instance;
  {
    std::unique_lock<std::shared_mutex> held(lock_);
    const auto found = instanceEntries_.find(id);
    // Tested again under the exclusive lock, since the start may have been handed over after the
    // caller looked.
    if (found == instanceEntries_.end() || found->second.instance->startTask.valid())
      return;
    // Moved to a local outside the lock's scope, so letting go of the reference cannot run the
    // record's destructor while lock_ is held.
    instance = std::move(found->second.instance);
    instanceEntries_.erase(found);
  }
}

// Called through GameCallbacks once the files to download are known. Does nothing when the launch
// has no record or its starter has already been let go.
void GameController::StartGameWithToken(std::uint32_t id) {
  std::shared_lock<std::shared_mutex> held(lock_);
  const auto found = instanceEntries_.find(id);
  if (found == instanceEntries_.end() || !found->second.instance->clientStarter)
    return;
  QUILL_LOG_BREADCRUMB(Info, game) << "Starting game with token " << id;
  const std::shared_ptr<QuillmereInstance>& instance = found->second.instance;
  std::future<ClientStarter::Result> start = instance->clientStarter->Start();
  // The task owns the controller, which therefore lives until the task ends, but refers to the
  // record weakly, because the record holds the task's future.
  instance->startTask = std::async(std::launch::async, &GameController::StartGameInstance,
                                   shared_from_this(), id, std::weak_ptr<QuillmereInstance>(instance),
                                   std::move(start));
}

void GameController::StartGameInstance(std::shared_ptr<GameController> self, std::uint32_t id,
                                       std::weak_ptr<QuillmereInstance> weakInstance,
                                       std::future<ClientStarter::Result> start) {
  // Blocks this task until the starter is done; `first` tells whether it succeeded and `second` is
  // the process to run.
  ClientStarter::Result result = start.get();
  if (!result.first) {
    // The starter has reported the failure; the launch's record goes, off this thread.
    std::shared_ptr<QuillmereInstance> instance;
    {
      std::unique_lock<std::shared_mutex> held(self->lock_);
      const auto found = self->instanceEntries_.find(id);
      if (found != self->instanceEntries_.end()) {
        instance = std::move(found->second.instance);
        self->instanceEntries_.erase(found);
      }
    }
    // Destroying the record destroys startTask, and the destructor of a std::async future waits
    // for its task: on this thread the task would wait for itself.
    self->releaseLater(std::move(instance));
    return;
  }
  std::shared_ptr<GameCallbacks> callbacks;
  {
    // Held only here: once the game is handed over its end may come at once, and the record's
    // last owner must never be this task, whose future the record holds.
    const std::shared_ptr<QuillmereInstance> instance = weakInstance.lock();
    if (!instance)
      return;
    std::unique_lock<std::shared_mutex> held(self->lock_);
    // Counted before GameCallbacks::Start, because the end may call OnGameEnded, which counts
    // down, before Start returns. Until then CanCloseApplication answers no, also while the main
    // window closes.
    ++self->runningCount_;
    {
      model::GameInstances::WriteAccess access;
      if (model::GameInstance* record = access.get().findById(id))
        record->state = model::GameInstanceState::Running;
    }
    // Its task has ended: the starter, with its queue and worker, is no longer needed.
    instance->clientStarter.reset();
    bool keepOpen = false;
    {
      model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
      keepOpen = profiles.peek().settings.keepLauncherOpen;
    }
    if (!keepOpen && self->controller_)
      self->controller_->closeMainWindow();
    Json::Value data(Json::objectValue);
    data["game_version"] = instance->versionId;
    data["vanilla"] = instance->vanilla;
    // A steady clock, so the span to endTime is not changed when the system time is set.
    instance->startTime = std::chrono::steady_clock::now();
    self->postTelemetryEvent("java_started", io::quillmereservices::PrivacyTagEnterprise::SupportData, data);
    // Copied out so that Start can be called without lock_ and without the record: an end reported
    // during Start goes to OnGameEnded, which takes lock_ exclusively.
    callbacks = instance->gameCallbacks;
  }
  // Weak for the same reason as in StartJavaGame: runLogs_ keeps the callbacks, even after the
  // run.
  std::weak_ptr<GameController> weak = self;
  callbacks->Start(result.second, [weak, id](std::shared_ptr<model::CrashData> crash) {
    if (const auto controller = weak.lock())
      controller->OnGameEnded(id, std::move(crash));
  });
}

// Reached only through the callback handed to GameCallbacks::Start, so a launch that failed before
// that does not come here. An empty `crash` means a normal end.
void GameController::OnGameEnded(std::uint32_t id, std::shared_ptr<model::CrashData> crash) {
  QUILL_LOG_BREADCRUMB(Info, game) << "Game closed with id " << id;
  InstanceEntry entry;
  {
    std::unique_lock<std::shared_mutex> held(lock_);
    // Pairs with the count in StartGameInstance, and so comes before the lookup: the game is over
    // even if its record is gone.
    --runningCount_;
    const auto found = instanceEntries_.find(id);
    if (found == instanceEntries_.end())
      return;
    entry = std::move(found->second);
    instanceEntries_.erase(found);
    QuillmereInstance& instance = *entry.instance;
    instance.endTime = std::chrono::steady_clock::now();
    model::GameInstances::WriteAccess access;
    model::GameInstance* record = access.get().findById(id);
    // Gets the state that the model's entry holds before it is overwritten below, or none if the
    // entry has been cleared.
    const GameEnd end = describeGameEnd(instance, crash.get(),
                                        record ? std::optional(record->state) : std::nullopt);
    if (record) {
      if (crash)
        record->crash = *crash;
      record->state = end.state;
    }
    postTelemetryEvent("java_stopped", io::quillmereservices::PrivacyTagEnterprise::SupportData, end.telemetry);
  }
  // The upload waits for the network: outside the lock, so the close check never waits for it.
  if (crash)
    UploadCrashReport(crash);
  // Comes after the count has gone down and lock_ is free, so CanCloseApplication, which takes
  // lock_, no longer counts this game as running.
  if (controller_) {
    if (crash)
      controller_->openMainWindow();
    else
      controller_->checkCanClose();
  }
  // The end can arrive on the start task itself, inside GameCallbacks::Start, where destroying the
  // record would wait for that same task.
  releaseLater(std::move(entry.instance));
}

void GameController::releaseLater(std::shared_ptr<QuillmereInstance> instance) {
  if (!instance)
    return;
  // The closure takes over the reference, so this thread keeps none, and drops it when it runs.
  // Without an event thread a detached thread does this.
  auto release = [kept = std::move(instance)]() mutable { kept.reset(); };
  if (controller_ && controller_->getEventThread())
    asio::post(controller_->getEventThread()->ioContext, std::move(release));
  else
    std::thread(std::move(release)).detach();
}

void GameController::keepRunLog(std::uint32_t id, std::shared_ptr<GameCallbacks> callbacks) {
  // The logs that go are let go of after the lock: their callbacks wait for their threads.
  std::vector<RunLog> dropped;
  // Declared after `dropped`: locals are destroyed in reverse order, so lock_ is released before
  // the dropped logs are.
  std::unique_lock<std::shared_mutex> held(lock_);
  // The instance's new run replaces the log of its last one.
  std::erase(runOrder_, id);
  // Appended last, as the newest. runOrder_ holds each id of runLogs_ once, and the two must
  // change together.
  runOrder_.push_back(id);
  // A new id gets an empty log here, which is harmless to drop. The new run starts without a
  // consumer, even if its last one had a window attached.
  RunLog& kept = runLogs_[id];
  dropped.push_back(std::move(kept));
  kept = RunLog{std::move(callbacks), nullptr};
  // Beyond kKeptRunLogs, the logs of runs that are over go, oldest first.
  for (auto older = runOrder_.begin(); runLogs_.size() > kKeptRunLogs && older != runOrder_.end();) {
    // The new run is tested by id because its record is registered only later. Runs that still
    // have a record are skipped, so more than kKeptRunLogs may remain: if 3 is running and 5 is
    // over, 3 stays and 5 goes.
    if (*older == id || instanceEntries_.count(*older)) {
      ++older;
      continue;
    }
    const auto log = runLogs_.find(*older);
    dropped.push_back(std::move(log->second));
    runLogs_.erase(log);
    older = runOrder_.erase(older);
  }
}

// Works during a run and after it, as long as the log is kept; an unknown id is ignored. lock_ is
// held while GameCallbacks takes its own mutex, so code holding that mutex must not call in here.
void GameController::AttachLogConsumer(std::uint32_t id, std::shared_ptr<LogConsumer> consumer) {
  std::unique_lock<std::shared_mutex> held(lock_);
  const auto found = runLogs_.find(id);
  if (found == runLogs_.end())
    return;
  found->second.consumer = consumer;
  found->second.callbacks->SetLogConsumer(std::move(consumer));
}

// Finds the runs by the consumer itself, so the caller needs no id. A run whose consumer has since
// been replaced is left alone, and an empty pointer matches nothing.
void GameController::DetachLogConsumer(const std::shared_ptr<LogConsumer>& consumer) {
  std::unique_lock<std::shared_mutex> held(lock_);
  for (auto& [id, log] : runLogs_) {
    if (log.consumer && log.consumer == consumer) {
      log.callbacks->ClearLogConsumer();
      log.consumer.reset();
    }
  }
}

// A crashed game in the model blocks closing just as a running one does, until no instance is in
// the Crashed state.
bool GameController::CanCloseApplication() {
  std::shared_lock<std::shared_mutex> held(lock_);
  if (runningCount_ != 0)
    return false;
  model::GameInstances::WriteAccess access;
  return !access.peek().hasInstanceInState(model::GameInstanceState::Crashed);
}

}  // namespace quillmere_java

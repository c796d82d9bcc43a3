#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "common/src/filesystem/base_filesystem.h"
#include "launcher/core/controller/TelemetryCallback.h"
#include "launcher/core/game/starter/ClientStarter.h"
#include "launcher/core/game/starter/JavaRuntimeCheck.h"
#include "launcher/core/model/GameInstances.h"

struct JavaLaunchConfiguration;
class LogConsumer;
namespace controller {
class LauncherController;
}

namespace quillmere_java {

class GameCallbacks;
struct QuillmereInstance;

// Owns the launches of the Java game in the browser process: turns a launch configuration into
// a prepared instance with its client starter, starts the game once the preparation hands over,
// records start and end in the gameInstances model with the "java_started" and "java_stopped"
// telemetry, uploads a crash report after a crash, and hides and shows the main window around
// the game. The UI host makes one (shared) and calls it from the start-game callback, the log
// windows and the close check.
//
// Threads: StartJavaGame runs on the caller's thread (a method worker) and prepares there; the
// start task on its own thread; OnGameEnded on the process's exit thread or the start task;
// the log-window and close-check calls on the UI thread. One shared mutex guards the entries
// and the count of running games; it is taken before any model store's lock. The crash upload
// and the final release of a launch's record happen outside it.
class GameController : public std::enable_shared_from_this<GameController> {
 public:
  GameController(std::shared_ptr<controller::LauncherController> controller,
                 varnok::filesystem::base_filesystem* filesystem);
  ~GameController();
  GameController(const GameController&) = delete;
  GameController& operator=(const GameController&) = delete;

  void StartJavaGame(const JavaLaunchConfiguration& configuration, std::uint32_t gameInstanceId);
  void CreateGameInstance(std::uint32_t id, std::shared_ptr<GameCallbacks> callbacks,
                          const JavaLaunchConfiguration& configuration,
                          std::vector<GameLibrary> libraries, std::vector<std::string> gameArguments,
                          std::vector<std::string> jvmArguments,
                          std::optional<JavaRuntime> ownJava);
  void StartGameWithToken(std::uint32_t id);
  void OnGameEnded(std::uint32_t id, std::shared_ptr<model::CrashData> crash);
  // Attaches a log window to the latest run of the game instance `id`, running or over: it gets
  // the run's lines from the first (nothing when the instance has no kept run). Replaces the
  // window attached to that run.
  void AttachLogConsumer(std::uint32_t id, std::shared_ptr<LogConsumer> consumer);
  void DetachLogConsumer(const std::shared_ptr<LogConsumer>& consumer);

  // The logs of runs that are over stay for a log window opened late, the newest this many.
  static constexpr std::size_t kKeptRunLogs = 8;
  bool CanCloseApplication();

  // The launcher controller's telemetry, also handed to an observer (tests read it there).
  void postTelemetryEvent(const std::string& name, io::quillmereservices::PrivacyTagEnterprise tag,
                          const Json::Value& data);
  void setTelemetryObserver(controller::TelemetryCallback observer);

 private:
  struct InstanceEntry {
    std::shared_ptr<QuillmereInstance> instance;
  };
  // The callbacks of an instance's latest run, which keep its log, and the window attached.
  struct RunLog {
    std::shared_ptr<GameCallbacks> callbacks;
    std::shared_ptr<LogConsumer> consumer;
  };

  static void StartGameInstance(std::shared_ptr<GameController> controller, std::uint32_t id,
                                std::weak_ptr<QuillmereInstance> instance,
                                std::future<ClientStarter::Result> start);
  void UploadCrashReport(const std::shared_ptr<model::CrashData>& crash);
  // Releases a launch record on the event thread (on a thread of its own when there is none):
  // its last owner must not be a thread the record waits for (the start task, the process's
  // waiter).
  void releaseLater(std::shared_ptr<QuillmereInstance> instance);
  // Drops the entry of a launch that ended before the game was handed over.
  void forgetFailedLaunch(std::uint32_t id);
  // Keeps the log of the instance's new run, in place of its last one.
  void keepRunLog(std::uint32_t id, std::shared_ptr<GameCallbacks> callbacks);

  std::shared_ptr<controller::LauncherController> controller_;
  std::map<std::uint32_t, InstanceEntry> instanceEntries_;  // Guarded by lock_.
  std::map<std::uint32_t, RunLog> runLogs_;                 // Guarded by lock_.
  std::deque<std::uint32_t> runOrder_;                      // Guarded by lock_: oldest first.
  std::int32_t runningCount_ = 0;                           // Guarded by lock_.
  std::shared_mutex lock_;
  varnok::filesystem::base_filesystem* filesystem_;  // Not owned.
  varnok::filesystem::path workDirectory_;
  std::mutex observerLock_;
  controller::TelemetryCallback telemetryObserver_;  // Guarded by observerLock_.
};

// The JSON text of the game crash report sent for `crash`, its report text passed through the
// crash reporter's scrub list.
std::string buildCrashReportJson(const std::shared_ptr<model::CrashData>& crash);

}  // namespace quillmere_java

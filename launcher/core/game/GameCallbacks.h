#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/src/filesystem/path.h"
#include "launcher/core/game/LogConsumer.h"
#include "launcher/core/game/LogEntry.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LaunchError.h"

class Process;
namespace varnok::filesystem {
class base_filesystem;
}

namespace quillmere_java {

// Follows one Java game from the accepted launch to its end: takes the progress lines and the
// failures of its preparation, connects the game's process, cuts the output into log entries
// (the session token and every registered secret masked), keeps the run's newest entries and
// delivers them in batches to an attached log window, and records
// the end, the crash or the launch failure in the game's entry of the gameInstances model
// before it tells the game controller through the end callback, at most once.
//
// Owned by shared pointers (the game controller's launch record and the launch's task), which
// the process's callbacks do not extend: they hold weak references. The end callback may let go
// of the last owner.
//
// Threads: the starter's threads, the game controller, the process's output and exit threads
// and the log worker all call in; one mutex guards the entries, the consumer, the output state
// and the end callback. No operation holds it, or a model store's write access, while it calls
// the end callback or the start-with-token function.
class GameCallbacks : public std::enable_shared_from_this<GameCallbacks> {
 public:
  // Told once that the game is over: an empty pointer for a normal end, the crash data of a
  // crash or of a failed launch otherwise.
  using EndCallback = std::function<void(std::shared_ptr<model::CrashData>)>;
  // The game controller's next step once the files to download are known (StartGameWithToken),
  // with the instance id.
  using StartWithToken = std::function<void(std::uint32_t instanceId)>;

  // How long a batch gathers once an entry waits for an attached log window.
  static constexpr std::chrono::microseconds kFlushInterval{500};
  // The newest entries of the run that are kept for a log window, however late it comes.
  static constexpr std::size_t kKeptEntries = 10000;
  // The newest output lines kept for the crash-report search.
  static constexpr std::size_t kKeptOutputLines = 10000;
  // A record longer than this without its end is cut here, so the unfinished output stays
  // bounded.
  static constexpr std::size_t kMaxRecordBytes = std::size_t{1} << 20;

  GameCallbacks(std::uint32_t instanceId,
                varnok::filesystem::base_filesystem& filesystem,
                std::string versionId,
                StartWithToken startWithToken);
  // Logs "Destroying GameCallbacks!", stops the log worker and lets the process go. Pending
  // entries are not delivered, folders are not removed and the end callback is not called.
  ~GameCallbacks();
  GameCallbacks(const GameCallbacks&) = delete;
  GameCallbacks& operator=(const GameCallbacks&) = delete;

  // Connects, starts and watches `process` (created, not started); keeps `endCallback`. A step
  // that fails ends the launch (OnLaunchFailed with CANT_MONITOR_GAME_OUTPUT, CANT_RUN_JAVA or
  // CANT_MONITOR_GAME); otherwise the instance becomes Running, unless its end came first.
  void Start(std::shared_ptr<Process> process, EndCallback endCallback);

  // The launch is over without a game: appends `errors` to the instance's errors and makes it
  // LaunchFailed, writes the Fatal line (the first error's details, or "Game failed to
  // launch"), and ends the game with crash data of exit code -1. A later failure only appends
  // its errors.
  void OnLaunchFailed(const std::vector<model::LaunchError>& errors);

  // The files to download are known: the instance becomes Downloading, then the start goes on.
  void MarkDownloading();

  // A directory that exists only for this launch, removed (without following links) at its end,
  // whether the game ran or the start failed.
  void AddCleanupFolder(const varnok::filesystem::path& folder);

  // The game's directory, where it runs: the crash reports it names are taken from there, and
  // only from there. Before Start.
  void SetGameDirectory(const varnok::filesystem::path& directory);

  // The game writes log4j XML events, not plain lines.
  void EnableXmlLogEvents();

  // Masks the registered secrets in the entry (as the launcher's log file does), writes its
  // text to the launcher's log and keeps it for the log window. Any thread.
  void AddLogEntry(LogEntry entry);

  // Attaches the log window: it gets the run's kept entries from the first in its first batch,
  // then, on the log worker, each later entry in a batch that gathers for kFlushInterval once
  // one is waiting. The worker sleeps while nothing waits. Replaces an attached one.
  void SetLogConsumer(std::shared_ptr<LogConsumer> consumer);
  // Detaches it; the entries stay kept for the next one.
  void ClearLogConsumer();
  // Hands the entries the attached consumer has not had to it, if one is attached.
  void FlushLogEntries();

  // A line that begins with "(Session ID is token:" keeps those 21 characters and its length;
  // what follows is "#" but for a closing ")". Other text is unchanged.
  [[nodiscard]] static std::string MaskSessionId(const std::string& text);

 private:
  void OnOutput(const std::string& chunk);
  void OnExit(int exitCode);
  void OnEnded();
  void OnCrashed(const varnok::filesystem::path& reportFile,
                 const std::string& report,
                 int exitCode);
  void RemoveFolders();

  // Cuts the complete records out of the unfinished output into entries.
  void takeRecords(const std::unique_lock<std::mutex>& held, std::vector<LogEntry>& entries);
  void keepOutputLine(const std::unique_lock<std::mutex>& held, std::string line);
  void flushLocked(const std::unique_lock<std::mutex>& held);
  bool undeliveredLocked(const std::unique_lock<std::mutex>& held) const;
  void runLogWorker();
  // Changes the game's instance inside one write access; nothing when it has been cleared.
  void updateInstance(const std::function<void(model::GameInstance&)>& change);
  // Every end removes the folders registered so far; the first end of the game takes the end
  // callback and calls it.
  void finish(std::shared_ptr<model::CrashData> crash);

  varnok::filesystem::base_filesystem& filesystem_;  // Not owned.
  std::shared_ptr<Process> process_;

  std::mutex mutex_;
  std::deque<LogEntry> entries_;                   // Guarded by mutex_: the newest kKeptEntries.
  std::size_t delivered_ = 0;                      // Guarded by mutex_: entries_ the consumer had.
  std::shared_ptr<LogConsumer> consumer_;          // Guarded by mutex_.
  std::deque<std::string> outputLines_;            // Guarded by mutex_.
  std::vector<varnok::filesystem::path> folders_;  // Guarded by mutex_.
  varnok::filesystem::path gameDirectory_;         // Guarded by mutex_.
  bool xmlMode_ = false;                           // Guarded by mutex_.
  std::string partialOutput_;                      // Guarded by mutex_.
  EndCallback endCallback_;                        // Guarded by mutex_.

  const std::string versionId_;
  const std::uint32_t instanceId_;
  const StartWithToken startWithToken_;

  // The log worker: runs while a consumer is attached, asleep while it has had every entry.
  std::condition_variable flushWake_;
  bool workerRunning_ = false;  // Guarded by mutex_.
  bool stopping_ = false;       // Guarded by mutex_.
  std::thread logWorker_;
};

}  // namespace quillmere_java

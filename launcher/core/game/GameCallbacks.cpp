/*
 * Follows a game process from its start to its end and mirrors its state in the GameInstances
 * model. Start() hooks up the output, launches the process and watches for its exit; the end then
 * arrives at OnExit(), which sorts it into OnEnded() or OnCrashed(), while a launch step that
 * fails goes to OnLaunchFailed(). Each of these paths leads to finish(), which removes the cleanup
 * folders and hands the result to the end callback. mutex_ guards the shared fields and is
 * released before folders are deleted or the callback runs.
 */
#include "launcher/core/game/GameCallbacks.h"

#include <utility>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"
#include "launcher/core/game/CrashReportSearch.h"
#include "launcher/core/game/process/Process.h"

namespace quillmere_java {

namespace {

constexpr const char* kGameFailedToLaunch = "Game failed to launch";

LogEntry monitorEntry(LogEntry::Level level, std::string message) {
  return LogEntry(LogEntry::Source::Launcher, level, "monitor", "Process Monitor",
                  std::move(message), LogEntry::now());
}

bool hasEnded(model::GameInstanceState state) {
  return state == model::GameInstanceState::Ended || state == model::GameInstanceState::Crashed ||
         state == model::GameInstanceState::LaunchFailed;
}

}  // namespace

GameCallbacks::GameCallbacks(std::uint32_t instanceId,
                             varnok::filesystem::base_filesystem& filesystem,
                             std::string versionId,
                             StartWithToken startWithToken)
    : filesystem_(filesystem),
      versionId_(std::move(versionId)),
      instanceId_(instanceId),
      startWithToken_(std::move(startWithToken)) {}

GameCallbacks::~GameCallbacks() {
  QUILL_LOG(Info) << "Destroying GameCallbacks!";
  {
    // Set under the lock, so a worker that has just tested stopping_ can't go to sleep after the
    // notification was sent.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    flushWake_.notify_all();
  }
  if (logWorker_.joinable())
    logWorker_.join();
  // Without the lock: the output thread may wait for it until it is stopped here.
  process_.reset();
}

// Needs an owning shared pointer, since weak_from_this() is empty without one and the callbacks
// would do nothing. They hold it weakly because this object owns the process, and a strong pointer
// could keep both alive. The end callback is stored first, as a short-lived game may end before
// this method does; output is redirected before the start so that the earliest lines aren't lost.
void GameCallbacks::Start(std::shared_ptr<Process> process, EndCallback endCallback) {
  {
    std::lock_guard lock(mutex_);
    endCallback_ = std::move(endCallback);
  }
  process_ = std::move(process);
  const std::weak_ptr<GameCallbacks> weak = weak_from_this();
  std::string error;
  if (!process_->redirectOutput(error, [weak](const std::string& chunk) {
        if (const auto self = weak.lock())
          self->OnOutput(chunk);
      })) {
    OnLaunchFailed({model::LaunchError(model::LaunchErrors::CANT_MONITOR_GAME_OUTPUT)
                        .setFile(process_->executablePath(), filesystem_)
                        .addDetails(error)});
    return;
  }
  if (!process_->start(error)) {
    OnLaunchFailed({model::LaunchError(model::LaunchErrors::CANT_RUN_JAVA)
                        .setFile(process_->executablePath(), filesystem_)
                        .addDetails(error)});
    return;
  }
  if (!process_->setExitCallback(
          [weak](int exitCode) {
            if (const auto self = weak.lock())
              self->OnExit(exitCode);
          },
          error)) {
    OnLaunchFailed({model::LaunchError(model::LaunchErrors::CANT_MONITOR_GAME).addDetails(error)});
    return;
  }
  // A game that ended at once has been reported already; Running must not hide that end.
  updateInstance([](model::GameInstance& instance) {
    if (!hasEnded(instance.state))
      instance.state = model::GameInstanceState::Running;
  });
}

// The order matters: the unfinished last line and the exit entry are logged and flushed before the
// log consumer is cleared, and only then is the end reported. Any code but 0 counts as a crash.
void GameCallbacks::OnExit(int exitCode) {
  std::string last;
  {
    std::lock_guard lock(mutex_);
    last.swap(partialOutput_);
  }
  // Only blanks left (the line break after the last XML event) make no entry.
  if (!varnok::text::trim(last).empty()) {
    // The session line may be the last one, without its line feed.
    last = MaskSessionId(last);
    {
      std::unique_lock lock(mutex_);
      keepOutputLine(lock, last);
    }
    AddLogEntry(LogEntry(LogEntry::Level::Info, last));
  }

  if (exitCode == 0) {
    AddLogEntry(monitorEntry(LogEntry::Level::Info, "Process ended with exit code 0"));
    FlushLogEntries();
    ClearLogConsumer();
    OnEnded();
    return;
  }
  CrashReport found;
  {
    std::lock_guard lock(mutex_);
    found = searchCrashReport(filesystem_, gameDirectory_, outputLines_);
  }
  AddLogEntry(monitorEntry(LogEntry::Level::Fatal,
                           "Process crashed with exit code " + std::to_string(exitCode)));
  FlushLogEntries();
  ClearLogConsumer();
  OnCrashed(found.file, found.report, exitCode);
}

void GameCallbacks::OnEnded() {
  updateInstance([](model::GameInstance& instance) {
    // A failed launch keeps its state even if its process later exits with code 0.
    if (instance.state != model::GameInstanceState::LaunchFailed)
      instance.state = model::GameInstanceState::Ended;
  });
  finish(nullptr);
}

void GameCallbacks::OnCrashed(const varnok::filesystem::path& reportFile,
                              const std::string& report,
                              int exitCode) {
  model::CrashData crash;
  crash.versionId = versionId_;
  crash.exitCode = exitCode;
  // Without a report, or with one in an unknown format, the end still counts as a crash, with just
  // the version and the exit code filled in.
  if (!reportFile.empty()) {
    if (isCrashReportFormat(reportFile)) {
      crash.crashReport = report;
      crash.crashReportFile = reportFile.string();
    } else {
      QUILL_LOG(Error) << "Tried to crash report a file with unknown format: " << reportFile;
      QUILL_REPORT(Error) << "Tried to crash report a file with unknown format";
    }
  }
  updateInstance([&](model::GameInstance& instance) {
    instance.state = model::GameInstanceState::Crashed;
    instance.crash = crash;
  });
  finish(std::make_shared<model::CrashData>(crash));
}

void GameCallbacks::OnLaunchFailed(const std::vector<model::LaunchError>& errors) {
  updateInstance([&](model::GameInstance& instance) {
    instance.errors.insert(instance.errors.end(), errors.begin(), errors.end());
    instance.state = model::GameInstanceState::LaunchFailed;
  });
  model::CrashData crash;
  crash.versionId = versionId_;
  crash.exitCode = -1;
  // Only the first error is looked at: if the second alone has details, the text is still "Game
  // failed to launch".
  crash.crashReport =
      !errors.empty() && errors.front().details ? *errors.front().details : kGameFailedToLaunch;
  AddLogEntry(monitorEntry(LogEntry::Level::Fatal, crash.crashReport));
  FlushLogEntries();
  ClearLogConsumer();
  finish(std::make_shared<model::CrashData>(crash));
}

void GameCallbacks::MarkDownloading() {
  updateInstance([](model::GameInstance& instance) {
    instance.state = model::GameInstanceState::Downloading;
  });
  // Called after the model change, so whatever it starts finds the instance in Downloading
  // already.
  if (startWithToken_)
    startWithToken_(instanceId_);
}

void GameCallbacks::AddCleanupFolder(const varnok::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folders_.push_back(folder);
}

void GameCallbacks::SetGameDirectory(const varnok::filesystem::path& directory) {
  std::lock_guard lock(mutex_);
  gameDirectory_ = directory;
}

void GameCallbacks::RemoveFolders() {
  std::vector<varnok::filesystem::path> folders;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list, so a second call finds nothing to repeat, and the slow deletion
    // runs without the lock.
    folders.swap(folders_);
  }
  bool failed = false;
  for (const varnok::filesystem::path& folder : folders) {
    std::error_code ec;
    if (!filesystem_.remove_all(folder, ec)) {
      QUILL_LOG(Error) << "Couldn't remove " << folder << ": " << ec.category().name() << ":"
                       << ec.value();
      failed = true;
    }
  }
  if (failed)
    QUILL_REPORT(Error) << "Failed to remove folder(s)";
}

// The write access lasts until the change returns, so changes should stay short. If the instance
// is gone, the change isn't called.
void GameCallbacks::updateInstance(const std::function<void(model::GameInstance&)>& change) {
  model::GameInstances::WriteAccess games;
  if (model::GameInstance* instance = games.get().findById(instanceId_))
    change(*instance);
}

// May run twice, for instance when a failed launch is followed by the process's exit; the callback
// is moved out under the lock, so it's called once. It is reset explicitly because a moved-from
// std::function isn't sure to be empty.
void GameCallbacks::finish(std::shared_ptr<model::CrashData> crash) {
  EndCallback end;
  {
    std::lock_guard lock(mutex_);
    end = std::move(endCallback_);
    endCallback_ = nullptr;
  }
  // A start that failed has no end callback, but its folders go all the same.
  RemoveFolders();
  if (end)
    end(std::move(crash));
}

}  // namespace quillmere_java

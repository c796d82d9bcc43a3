#include "common/src/logging/LogSystem.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/utils/SentryAPI.h"

namespace logging {

namespace {

// A process where no sink is ever installed (a browser sub-process that never forwards) would
// otherwise collect records forever; the oldest ones, those of the start, are the ones kept.
constexpr std::size_t kMaxEarlyLines = 10000;

// The log file the file sink writes; closed when the last copy of the sink goes.
class LogFile {
 public:
  explicit LogFile(std::FILE* file) : file_(file) {}
  ~LogFile() {
    if (file_)
      std::fclose(file_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // The record and a line feed, handed to the file unbuffered: nothing waits in memory. Only
  // under the log system's mutex.
  void write(std::string_view record) {
    if (!file_)
      return;  // the file could not be opened: records are dropped
    line_.assign(record);
    line_ += '\n';
    const char* next = line_.data();
    std::size_t left = line_.size();
    while (left > 0) {
      const ssize_t written = ::write(fileno(file_), next, left);
      if (written <= 0) {
        if (written < 0 && errno == EINTR)
          continue;
        return;  // a full or failing disk: the record is lost, and no sink may log
      }
      next += written;
      left -= static_cast<std::size_t>(written);
    }
  }

 private:
  std::FILE* const file_;
  std::string line_;  // the record being written, reused
};

// Process-wide state. Made on first use and never destroyed, so that statements in other
// files' static initializers and destructors find it; the exit step closes it down.
struct State {
  State() : current(std::make_shared<LogSystem>(bufferEarlyLine)) {}

  std::atomic<std::shared_ptr<LogSystem>> current;
  std::atomic<bool> alive{true};
  std::atomic<bool> sinkPending{true};

  std::mutex earlyMutex;                // taken inside a log system's mutex, never the other way
  std::vector<std::string> earlyLines;  // Guarded by earlyMutex.

  std::mutex fileSinkMutex;
  Sink fileSink;  // Guarded by fileSinkMutex.
};

void exitStep();

// The log system whose sink the calling thread is running, if any.
thread_local const LogSystem* tSinkRunningFor = nullptr;

// Marks the calling thread as running `logSystem`'s sink for the scope's life.
class SinkRunning {
 public:
  explicit SinkRunning(const LogSystem* logSystem)
      : previous_(std::exchange(tSinkRunningFor, logSystem)) {}
  ~SinkRunning() { tSinkRunningFor = previous_; }
  SinkRunning(const SinkRunning&) = delete;
  SinkRunning& operator=(const SinkRunning&) = delete;

 private:
  const LogSystem* const previous_;
};

// Locks `mutex`, first trying for a moment before sleeping on it. The sink holds the mutex only
// for one write of one record, so a waiter that sleeps at once costs a wake-up per record when
// threads log at once, more than the wait itself.
std::unique_lock<std::mutex> lockSoon(std::mutex& mutex) {
  constexpr int kTries = 200;
  std::unique_lock lock(mutex, std::try_to_lock);
  for (int i = 0; i < kTries && !lock.owns_lock(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    lock.try_lock();
  }
  if (!lock.owns_lock())
    lock.lock();
  return lock;
}

State& state() {
  static State* const instance = [] {
    auto* made = new State;
    std::atexit(exitStep);
    return made;
  }();
  return *instance;
}

// Runs at process exit: later records are dropped and the current log system is let go.
void exitStep() {
  State& s = state();
  s.alive = false;
  s.current.store(nullptr);
}

std::vector<std::string> takeEarlyLines() {
  State& s = state();
  std::lock_guard lock(s.earlyMutex);
  return std::exchange(s.earlyLines, {});
}

void setCurrentSink(Sink sink) {
  if (auto current = currentLogSystem())
    current->setSink(std::move(sink));
}

Sink fileSinkCopy() {
  State& s = state();
  std::lock_guard lock(s.fileSinkMutex);
  return s.fileSink;
}

}  // namespace

LogSystem::LogSystem(Sink sink) : sink_(std::move(sink)) {}

void LogSystem::write(std::string_view record) {
  if (!state().alive.load(std::memory_order_relaxed))
    return;
  if (tSinkRunningFor == this)
    return;  // written by the sink itself: waiting for our own mutex would never end
  // Masked before the lock: the scrub list has a lock of its own, and the sink waits less.
  const std::string masked = SentryAPI::sanitize(record);
  std::unique_lock lock = lockSoon(mutex_);
  if (sink_) {
    const SinkRunning running(this);
    sink_(masked);
  }
}

void LogSystem::setSink(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  if (!sink_)
    return;
  const SinkRunning running(this);
  // Taken out before the replay: the new sink may be the buffering sink itself.
  // Masked again: a secret may have been registered since the line was buffered.
  for (const std::string& record : takeEarlyLines())
    sink_(SentryAPI::sanitize(record));
}

std::shared_ptr<LogSystem> currentLogSystem() {
  return state().current.load();
}

void bufferEarlyLine(std::string_view record) {
  State& s = state();
  std::lock_guard lock(s.earlyMutex);
  if (s.earlyLines.size() < kMaxEarlyLines)
    s.earlyLines.emplace_back(record);
}

void resetForTesting() {
  State& s = state();
  takeEarlyLines();
  {
    std::lock_guard lock(s.fileSinkMutex);
    s.fileSink = nullptr;
  }
  s.current.store(std::make_shared<LogSystem>(bufferEarlyLine));
  s.sinkPending = true;
  s.alive = true;
}

}  // namespace logging

void setExternalLogSystem(std::shared_ptr<logging::LogSystem> logSystem) {
  logging::State& s = logging::state();
  s.current.store(std::move(logSystem));
  s.sinkPending = false;
}

bool isExternalLoggerSet() {
  return !logging::state().sinkPending;
}

void openLogFile(varnok::filesystem::base_filesystem& filesystem,
                 const varnok::filesystem::path& file,
                 bool append) {
  using varnok::filesystem::creation_mode;
  std::error_code ignored;
  // Records name the user's paths and hosts: only the user may read them.
  filesystem.create_directories(file.parent_path(), creation_mode::owner_only, ignored);
  std::error_code openError;
  std::FILE* stream =
      filesystem.open_file(file, append ? "a" : "w", creation_mode::owner_only, openError);
  logging::Sink sink = [logFile = std::make_shared<logging::LogFile>(stream)](
                           std::string_view record) { logFile->write(record); };
  {
    logging::State& s = logging::state();
    std::lock_guard lock(s.fileSinkMutex);
    s.fileSink = sink;
  }
  logging::setCurrentSink(std::move(sink));
  logging::state().sinkPending = false;
}

void installLogSink(logging::Sink sink) {
  logging::setCurrentSink(std::move(sink));
  logging::state().sinkPending = false;
}

void restoreLogFileSink() {
  logging::setCurrentSink(logging::fileSinkCopy());
}

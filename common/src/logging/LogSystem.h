#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace varnok::filesystem {
class base_filesystem;
class path;
}  // namespace varnok::filesystem

namespace logging {

// Receives one finished record, without a line terminator.
using Sink = std::function<void(std::string_view record)>;

// The one place where finished log records end up: a replaceable sink behind a mutex. Every
// record reaches the sink with the crash reporter's registered secrets masked
// (SentryAPI::sanitize), the log file included.
// Held by shared ownership; the process has one current log system (currentLogSystem()), which
// the bootstrapper may replace with its own through setExternalLogSystem().
// Callable from any thread. The sink runs under the mutex, so it needs no lock of its own. It
// must not log itself (the mutex is not recursive): a record that the sink writes to its own log
// system is dropped rather than waited for.
class LogSystem {
 public:
  // A log system whose records go to `sink` (none: dropped until setSink).
  explicit LogSystem(Sink sink = nullptr);
  LogSystem(const LogSystem&) = delete;
  LogSystem& operator=(const LogSystem&) = delete;

  // Hands `record` to the sink. Dropped after the exit step has run or while the sink is empty.
  void write(std::string_view record);

  // Replaces the sink and replays the early lines (records buffered before any sink was chosen)
  // into it, oldest first. An empty sink keeps the early lines for a later setSink.
  void setSink(Sink sink);

 private:
  std::mutex mutex_;
  Sink sink_;  // Guarded by mutex_.
};

// The process's current log system; null after the exit step.
std::shared_ptr<LogSystem> currentLogSystem();

// The initial sink: keeps a copy of `record` for the first real sink. It keeps the first 10000
// records only, so that a process that never chooses a sink does not grow without end.
void bufferEarlyLine(std::string_view record);

// Test hook: drops the early lines and makes a fresh current log system with the buffering sink,
// as at load. Only while no other thread logs.
void resetForTesting();

}  // namespace logging

// Makes `logSystem` the current log system (the body of the SetLogger export). Records buffered
// so far stay buffered until a sink is set on it. Only before the launcher starts its threads.
void setExternalLogSystem(std::shared_ptr<logging::LogSystem> logSystem);

// True once a sink has been chosen: by setExternalLogSystem, openLogFile or installLogSink.
bool isExternalLoggerSet();

// Creates the parent directory (0700; errors ignored), opens `file` (0600, truncated unless
// `append`) and makes it the sink of the current log system, which first receives the early
// lines. Each record is written with a line feed and flushed. A file that cannot be opened
// gives a sink that drops every record; nothing is reported or thrown.
void openLogFile(varnok::filesystem::base_filesystem& filesystem,
                 const varnok::filesystem::path& file,
                 bool append);

// Makes `sink` the sink of the current log system (the renderer's forwarding sink).
void installLogSink(logging::Sink sink);

// Sets the log file's sink again; an empty sink (records dropped) when no log file was opened.
void restoreLogFileSink();

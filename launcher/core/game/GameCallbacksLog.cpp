// The delivery of a game's log entries to its log window.
#include <exception>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/ThreadName.h"
#include "launcher/core/game/GameCallbacks.h"

namespace quillmere_java {

namespace {

// Drops the oldest entries so that the newest `kept` remain, in their order.
void keepNewest(std::vector<LogEntry>& entries, std::size_t kept) {
  if (entries.size() > kept)
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kept));
}

}  // namespace

void GameCallbacks::AddLogEntry(LogEntry entry) {
  // The log system masks the secrets on the crash reporter's scrub list in this record.
  QUILL_LOG(Info) << entry.toString();
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(entry));
  // Without a log window nothing flushes while the game runs; trimming in steps of kKeptEntries
  // keeps that bounded without moving the whole list for every entry.
  if (!consumer_ && pending_.size() >= 2 * kKeptEntries)
    keepNewest(pending_, kKeptEntries);
}

void GameCallbacks::SetLogConsumer(std::shared_ptr<LogConsumer> consumer) {
  std::unique_lock lock(mutex_);
  consumer_ = std::move(consumer);
  if (workerRunning_) {
    // The running worker goes on and delivers to the new consumer.
    flushWake_.notify_all();
    return;
  }
  // A worker that ran before cleared workerRunning_ as its last step, so it is ending or has.
  if (logWorker_.joinable())
    logWorker_.join();
  workerRunning_ = true;
  logWorker_ = std::thread([this] { runLogWorker(); });
}

void GameCallbacks::ClearLogConsumer() {
  std::lock_guard lock(mutex_);
  consumer_ = nullptr;
  flushWake_.notify_all();
}

void GameCallbacks::FlushLogEntries() {
  std::unique_lock lock(mutex_);
  flushLocked(lock);
}

void GameCallbacks::flushLocked(const std::unique_lock<std::mutex>& /*held*/) {
  if (consumer_) {
    try {
      consumer_->OnLogEntries(pending_);
    } catch (const std::exception& e) {
      QUILL_LOG(Error) << "A log window failed to take the game's log entries: " << e.what();
    }
    pending_.clear();
  }
  keepNewest(pending_, kKeptEntries);
}

void GameCallbacks::runLogWorker() {
  threading::setCurrentThreadName("GameCallbacks::SetLogConsumer()::log_io_service");
  std::unique_lock lock(mutex_);
  while (consumer_ && !stopping_) {
    flushWake_.wait_for(lock, kFlushInterval, [this] { return stopping_ || !consumer_; });
    if (stopping_)
      break;
    // Also once after the consumer went: that pass only trims.
    flushLocked(lock);
  }
  workerRunning_ = false;
}

}  // namespace quillmere_java

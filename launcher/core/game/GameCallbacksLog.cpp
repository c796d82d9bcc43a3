// The run's log entries, kept for its log window and delivered to it.
#include <exception>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/ThreadName.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/game/GameCallbacks.h"

namespace quillmere_java {

void GameCallbacks::AddLogEntry(LogEntry entry) {
  // The window shows what the log file holds: the secrets on the crash reporter's scrub list
  // masked, on whatever line the game prints them.
  entry.message = SentryAPI::sanitize(entry.message);
  entry.logger = SentryAPI::sanitize(entry.logger);
  entry.thread = SentryAPI::sanitize(entry.thread);
  QUILL_LOG(Info) << entry.toString();
  std::lock_guard lock(mutex_);
  const bool wasDelivered = delivered_ == entries_.size();
  entries_.push_back(std::move(entry));
  if (entries_.size() > kKeptEntries) {
    entries_.pop_front();
    if (delivered_ > 0)
      --delivered_;
  }
  // The worker sleeps while the window has every entry: the first one waiting wakes it.
  if (consumer_ && wasDelivered)
    flushWake_.notify_all();
}

void GameCallbacks::SetLogConsumer(std::shared_ptr<LogConsumer> consumer) {
  std::unique_lock lock(mutex_);
  consumer_ = std::move(consumer);
  // A window gets the run from its first kept entry, however late it comes.
  delivered_ = 0;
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

bool GameCallbacks::undeliveredLocked(const std::unique_lock<std::mutex>& /*held*/) const {
  return consumer_ && delivered_ < entries_.size();
}

void GameCallbacks::flushLocked(const std::unique_lock<std::mutex>& held) {
  if (!undeliveredLocked(held))
    return;
  const std::vector<LogEntry> batch(entries_.begin() + static_cast<std::ptrdiff_t>(delivered_),
                                    entries_.end());
  delivered_ = entries_.size();
  try {
    consumer_->OnLogEntries(batch);
  } catch (const std::exception& e) {
    QUILL_LOG(Error) << "A log window failed to take the game's log entries: " << e.what();
  }
}

void GameCallbacks::runLogWorker() {
  threading::setCurrentThreadName("GameCallbacks::SetLogConsumer()::log_io_service");
  std::unique_lock lock(mutex_);
  while (consumer_ && !stopping_) {
    flushWake_.wait(lock, [&] { return stopping_ || !consumer_ || undeliveredLocked(lock); });
    if (stopping_ || !consumer_)
      break;
    // Entries that come close together go in one batch.
    flushWake_.wait_for(lock, kFlushInterval, [this] { return stopping_ || !consumer_; });
    if (stopping_)
      break;
    flushLocked(lock);
  }
  workerRunning_ = false;
}

}  // namespace quillmere_java

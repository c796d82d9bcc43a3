/*
 * Turns the progress of a launch stage into updates of the download queue model. A timer on the
 * event thread's io context calls tick, which reports and arms the timer again until stopReporting
 * sets stopped_. report adds the share of finished items to that of the current one, maps the sum
 * onto the whole bar with scale_ and offset_, and publishes it when its thousandths change.
 * Derived contexts supply the share of an item and the byte figures; these hooks run with lock
 * held and must not take it. A context must be owned by a shared_ptr, because arm uses
 * weak_from_this.
 */
#include "launcher/core/game/DownloadProgressContext.h"

#include <algorithm>
#include <cmath>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/game/Downloadable.h"
#include "launcher/core/game/GameCallbacks.h"

namespace quillmere_java {

void publishDownloadProgress(const std::string& downloadId, model::DownloadState state,
                             double progress, const std::optional<std::string>& currentBytes,
                             const std::optional<std::string>& totalBytes) {
  // Must live as long as entry is used, since entry refers into the queue it gives access to.
  model::DownloadQueue::WriteAccess access;
  model::DownloadQueueEntry& entry = access.get().pool[downloadId];
  entry.state = state;
  entry.progress = progress;
  // A missing figure keeps the text of an earlier call instead of clearing it.
  if (currentBytes)
    entry.currentBytes = *currentBytes;
  if (totalBytes)
    entry.totalBytes = *totalBytes;
}

// eventThread must not be null, as the timer is built on its io context. The timer reads the
// member because the parameter has been moved from by then.
ProgressContext::ProgressContext(std::int64_t intervalMs, std::shared_ptr<EventThread> eventThread,
                                 std::shared_ptr<GameCallbacks> callbacks,
                                 double offset, double scale, std::string downloadId,
                                 model::DownloadState state)
    : interval_(intervalMs),
      state_(state),
      eventThread_(std::move(eventThread)),
      callbacks_(std::move(callbacks)),
      timer_(eventThread_->ioContext),
      offset_(offset),
      scale_(scale),
      downloadId_(std::move(downloadId)) {}

// A handler that is still queued holds only a weak pointer, fails to lock it and does nothing.
ProgressContext::~ProgressContext() {
  std::lock_guard<std::mutex> held(lock);
  timer_.cancel();
}

// Clears stopped_ first, so that reporting can start again after a stop; otherwise tick would
// report once and not arm the timer again.
void ProgressContext::startReporting() {
  std::lock_guard<std::mutex> held(lock);
  stopped_ = false;
  arm();
}

// Call with lock held. async_wait does not run its handler inside the call, so tick can take the
// same lock later without a deadlock.
void ProgressContext::arm() {
  // A new timer's expiry lies in the past: the first tick comes at once.
  std::weak_ptr<ProgressContext> weak = weak_from_this();
  timer_.async_wait([weak](const std::error_code& error) {
    if (const auto self = weak.lock())
      self->tick(error);
  });
}

void ProgressContext::tick(const std::error_code& error) {
  // A cancelled wait is the normal end of reporting, not a failure.
  if (error == asio::error::operation_aborted)
    return;
  if (error) {
    {
      // The lock is released before OnLaunchFailed, so the callback may call hasFailed or
      // stopReporting. After such an error the timer is not armed again.
      std::lock_guard<std::mutex> held(lock);
      failed_ = true;
    }
    QUILL_LOG(Error) << "Performing progress callback failed: " << error.message();
    if (callbacks_) {
      model::LaunchError failure(model::LaunchErrors::INTERNAL_ERROR);
      failure.addDetails(std::make_error_code(static_cast<std::errc>(error.value())))
          .addDetails("Performing progress callback");
      callbacks_->OnLaunchFailed({failure});
    }
    return;
  }
  // Called before locking, because report takes the same non-recursive mutex.
  report();
  std::lock_guard<std::mutex> held(lock);
  // stopReporting may have run during the report. Its cancel does not reach a handler that is
  // already running, so this flag is what prevents another wait.
  if (stopped_)
    return;
  timer_.expires_after(std::chrono::milliseconds(interval_));
  arm();
}

void ProgressContext::stopReporting() {
  {
    std::lock_guard<std::mutex> held(lock);
    stopped_ = true;
    timer_.cancel();
  }
  // Brings the model up to the last figures, since no further tick will do so; outside the block
  // because report locks again.
  report();
}

// Counts the current item as finished. For a download this must come before detach, after which
// the share is 0 and the file would add nothing.
void ProgressContext::commitStage() {
  std::lock_guard<std::mutex> held(lock);
  committed_ += stageShare();
}

// Only records the flag; the timer goes on until stopReporting.
void ProgressContext::setFailed(bool failed) {
  std::lock_guard<std::mutex> held(lock);
  failed_ = failed;
}

bool ProgressContext::hasFailed() {
  std::lock_guard<std::mutex> held(lock);
  return failed_;
}

void ProgressContext::setStage(model::DownloadState state) {
  std::lock_guard<std::mutex> held(lock);
  state_ = state;
}

void ProgressContext::report() {
  double fraction = 0;
  model::DownloadState state;
  std::optional<std::string> current;
  std::optional<std::string> total;
  {
    // State, fraction and byte figures are read under one lock, so that they belong to the same
    // moment.
    std::lock_guard<std::mutex> held(lock);
    // A file without a known size is fetched but not counted in the total: no stage runs past
    // its own part of the bar.
    fraction = std::min(committed_ + stageProgress(), 1.0);
    state = state_;
    current = currentBytes(fraction);
    total = totalBytes();
  }
  // With offset 0.5 and scale 0.25, a stage that is half done gives 0.5 * 0.25 + 0.5 = 0.625,
  // which is 625 permille.
  const double value = fraction * scale_ + offset_;
  const auto permille = static_cast<std::int32_t>(std::trunc(value * 1000));
  // A tick and stopReporting may report at the same time; this lock makes the comparison, the
  // update of lastPermille_ and the publishing one step.
  std::lock_guard<std::mutex> ordered(reportLock_);
  // A new state or byte figure alone is not published; it goes out with the next change of
  // permille.
  if (permille == lastPermille_)
    return;
  lastPermille_ = permille;
  publishDownloadProgress(downloadId_, state, value, current, total);
}

namespace {

// Four items give 0.25 each; the test for zero avoids a division by zero when there are none.
double share(std::uint32_t count) { return count == 0 ? 0 : 1.0 / static_cast<double>(count); }

}  // namespace

PrepareProgressContext::PrepareProgressContext(std::int64_t intervalMs,
                                               std::shared_ptr<EventThread> eventThread,
                                               std::shared_ptr<GameCallbacks> callbacks,
                                               double offset, double scale, std::string downloadId,
                                               std::uint32_t itemCount)
    : ProgressContext(intervalMs, std::move(eventThread), std::move(callbacks), offset, scale, std::move(downloadId),
                      model::DownloadState::Preparing),
      itemCount_(itemCount) {
  QUILL_LOG(Debug) << "Started Preparing";
}

// Logged when the context is destroyed, whether or not the stage succeeded.
PrepareProgressContext::~PrepareProgressContext() { QUILL_LOG(Debug) << "Finished Preparing"; }

double PrepareProgressContext::stageShare() { return share(itemCount_); }

DownloadProgressContext::DownloadProgressContext(std::int64_t intervalMs,
                                                 std::shared_ptr<EventThread> eventThread,
                                                 std::shared_ptr<GameCallbacks> callbacks,
                                                 double offset, double scale,
                                                 std::string downloadId, std::uint64_t totalBytes)
    : ProgressContext(intervalMs, std::move(eventThread), std::move(callbacks), offset, scale, std::move(downloadId),
                      model::DownloadState::Downloading),
      totalBytes_(totalBytes) {
  QUILL_LOG(Debug) << "Started Downloading";
}

DownloadProgressContext::~DownloadProgressContext() { QUILL_LOG(Debug) << "Finished Downloading"; }

// Holds the item only weakly: the context does not keep it alive, and one that is gone counts as 0
// in stageShare.
void DownloadProgressContext::attach(std::weak_ptr<Downloadable> current) {
  std::lock_guard<std::mutex> held(lock);
  current_ = std::move(current);
}

void DownloadProgressContext::detach() {
  std::lock_guard<std::mutex> held(lock);
  current_.reset();
}

// Weighs a file by its size: 25 bytes of a total of 100 give 0.25. An unknown local size counts as
// 0.
double DownloadProgressContext::stageShare() {
  const auto current = current_.lock();
  if (!current || totalBytes_ == 0)
    return 0;
  return static_cast<double>(current->localSize().value_or(0)) / static_cast<double>(totalBytes_);
}

// Worked out from the fraction rather than counted: 0.25 of 2000 bytes gives "500".
std::optional<std::string> DownloadProgressContext::currentBytes(double fraction) {
  return std::to_string(static_cast<std::uint64_t>(static_cast<double>(totalBytes_) * fraction));
}

std::optional<std::string> DownloadProgressContext::totalBytes() { return std::to_string(totalBytes_); }

ExtractProgressContext::ExtractProgressContext(std::int64_t intervalMs,
                                               std::shared_ptr<EventThread> eventThread,
                                               std::shared_ptr<GameCallbacks> callbacks,
                                               double offset, double scale, std::string downloadId,
                                               std::uint32_t itemCount)
    : ProgressContext(intervalMs, std::move(eventThread), std::move(callbacks), offset, scale, std::move(downloadId),
                      model::DownloadState::Finalizing),
      itemCount_(itemCount) {
  QUILL_LOG(Debug) << "Started Extracting";
}

ExtractProgressContext::~ExtractProgressContext() { QUILL_LOG(Debug) << "Finished Extracting"; }

// Each extracted item counts the same, whatever its size.
double ExtractProgressContext::stageShare() { return share(itemCount_); }

JREInstallerProgressContext::JREInstallerProgressContext(std::int64_t intervalMs,
                                                         std::shared_ptr<EventThread> eventThread,
                                                         std::shared_ptr<GameCallbacks> callbacks,
                                                         double offset, double scale,
                                                         std::string downloadId)
    : ProgressContext(intervalMs, std::move(eventThread), std::move(callbacks), offset, scale, std::move(downloadId),
                      model::DownloadState::Finalizing) {}

// Replaces all three values under one lock, so a report cannot mix old and new ones. Passing no
// byte count withdraws the earlier one.
void JREInstallerProgressContext::setProgress(double progress, std::optional<std::uint64_t> bytesNow,
                                              std::optional<std::uint64_t> bytesTotal) {
  std::lock_guard<std::mutex> held(lock);
  progress_ = progress;
  bytesNow_ = bytesNow;
  bytesTotal_ = bytesTotal;
}

// Uses the reported count and ignores the fraction; without a count, publishDownloadProgress
// leaves the text in the queue entry as it is.
std::optional<std::string> JREInstallerProgressContext::currentBytes(double) {
  return bytesNow_ ? std::optional<std::string>(std::to_string(*bytesNow_)) : std::nullopt;
}

std::optional<std::string> JREInstallerProgressContext::totalBytes() {
  return bytesTotal_ ? std::optional<std::string>(std::to_string(*bytesTotal_)) : std::nullopt;
}

}  // namespace quillmere_java

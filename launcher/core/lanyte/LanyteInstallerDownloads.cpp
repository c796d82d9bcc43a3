// The download phase of a run: up to eight jobs at once into the staging directory.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/src/logging/LogStatements.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/lanyte/DownloadJob.h"
#include "launcher/core/lanyte/LanyteInstaller.h"

namespace lanyte {

using model::LaunchError;
using model::LaunchErrors;

namespace {

constexpr std::size_t kSlots = 8;
constexpr auto kPass = std::chrono::milliseconds(40);

// A failed item's record within one execution of the phase.
struct Attempts {
  int failed = 0;
  std::chrono::steady_clock::time_point notBefore{};
  std::optional<LaunchError> lastError;
};

std::string shownPath(const varnok::filesystem::path& path) {
  return path.empty() ? std::string() : SentryAPI::sanitize(PathAliases::instance().apply(path));
}

}  // namespace

std::optional<LaunchError> LanyteInstaller::performDownloads() {
  QUILL_LOG(Debug) << "Performing downloads";
  running_ = true;
  // Shared with the jobs, so one that ends after this phase has returned signals nothing gone.
  const auto signal = std::make_shared<DownloadSignal>();
  std::array<std::shared_ptr<DownloadJob>, kSlots> slots;
  std::map<std::string, Attempts> attempts;  // by destination
  bool failed = false;

  // Cancels what runs, puts it back in the queue and waits until every job has let go.
  const auto abortActive = [&](bool log) {
    for (auto& job : slots) {
      if (job && !job->isDone()) {
        if (log)
          QUILL_LOG(Debug) << "Aborting download of " << job->url();
        job->cancel();
        pendingDownloads_.push_front(job->item());
      }
    }
    std::unique_lock<std::mutex> held(signal->mutex);
    for (auto& job : slots) {
      while (job && !job->isDone())
        signal->changed.wait_for(held, kPass);
    }
  };

  while (true) {
    if (!queue_.lock()) {
      abortActive(false);
      if (running_ && !pendingDownloads_.empty()) {
        // The install phase must never run on a staging directory that lacks content.
        const DownloadItem& missing = pendingDownloads_.front();
        return LaunchError(LaunchErrors::FAILED_TO_DOWNLOAD)
            .setUrl(missing.url)
            .setFile(missing.destination, *fs_)
            .addDetails("The network queue is no longer available");
      }
      return std::nullopt;
    }
    bool active = false;
    std::uint64_t inProgress = 0;
    const auto now = std::chrono::steady_clock::now();
    for (auto& job : slots) {
      if (!job && !pendingDownloads_.empty()) {
        const DownloadItem& next = pendingDownloads_.back();
        const auto record = attempts.find(next.destination.string());
        // A failed item waits out its pause; the slot stays free meanwhile.
        if (record == attempts.end() || record->second.notBefore <= now) {
          std::error_code ec;
          if (!fs_->contains(stagingDir_, next.destination.parent_path(), ec)) {
            abortActive(false);
            return LaunchError(LaunchErrors::FAILED_TO_DOWNLOAD)
                .setUrl(next.url)
                .setFile(next.destination, *fs_)
                .addDetails("The download lies outside the staging directory");
          }
          job = DownloadJob::create(next, *fs_, queue_, signal);
          pendingDownloads_.pop_back();
          active = true;
        }
      }
      if (!job)
        continue;
      if (job->isDone()) {
        if (const std::optional<LaunchError> error = job->error()) {
          QUILL_LOG(Warning) << "Download operation failed and was readded to download queue. Filename "
                             << shownPath(job->destination());
          failed = true;
          Attempts& record = attempts[job->destination().string()];
          ++record.failed;
          record.lastError = error;
          auto pauseFor = firstRetryDelay_;
          for (int i = 1; i < record.failed && pauseFor < mostRetryDelay_; ++i)
            pauseFor *= 2;
          record.notBefore = now + std::min(pauseFor, mostRetryDelay_);
          pendingDownloads_.push_front(job->item());
          if (record.failed >= kMaxFailedAttempts) {
            job.reset();
            abortActive(false);
            return record.lastError;
          }
        } else {
          completedBytes_ += job->bytesWritten();
          if (reservation_)
            reservation_->release(job->bytesWritten());
        }
        job.reset();
      } else {
        inProgress += job->bytesWritten();
        active = true;
      }
    }
    if (!active && pendingDownloads_.empty()) {
      if (failed)
        QUILL_LOG_REPORT(Error) << "One or more download operations failed";
      return std::nullopt;
    }
    if (!running_) {
      abortActive(true);
      return std::nullopt;
    }
    {
      // Woken as soon as a job is done; a first step's failure is seen within a pass.
      std::unique_lock<std::mutex> held(signal->mutex);
      signal->changed.wait_for(held, kPass, [&] {
        return std::any_of(slots.begin(), slots.end(), [](const auto& job) { return job && job->isDone(); });
      });
    }
    if (inProgress > 0 || completedBytes_ == totalBytes_)
      reportStageProgress(completedBytes_ + inProgress, totalBytes_, false);
  }
}

}  // namespace lanyte

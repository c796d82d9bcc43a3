// The download phase of a run: up to eight jobs at once into the staging directory, and each
// LZMA download decoded beside itself and checked, so that the install phase finds every
// content verified in staging.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/Executer.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/lanyte/CoalescedTask.h"
#include "launcher/core/lanyte/DownloadJob.h"
#include "launcher/core/lanyte/LanyteInstaller.h"
#include "launcher/core/lanyte/LzmaFile.h"

namespace lanyte {

using model::LaunchError;
using model::LaunchErrors;

namespace {

constexpr std::size_t kSlots = 8;
constexpr int kDecoders = 8;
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

// A decoding in flight, with the download it decodes.
struct Decoding {
  DownloadItem item;
  std::future<std::optional<LaunchError>> result;
};

}  // namespace

std::optional<LaunchError> LanyteInstaller::decodeStaged(const DownloadItem& item) {
  const varnok::filesystem::path target = decodedContent(item.destination);
  QUILL_LOG(Debug) << "Decompress(" << item.destination << ", " << target << ")";
  const DecodedFile decoded = decompressLzmaFile(*fs_, item.destination, target);
  std::error_code ec = decoded.error;
  // The digest decides: a cut-off stream can end without the decoder noticing.
  if (!ec && decoded.sha1 != item.contentSha1)
    ec = std::make_error_code(std::errc::illegal_byte_sequence);
  if (ec) {
    std::error_code ignored;
    fs_->remove(target, ignored);
    return LaunchError(LaunchErrors::CANT_DECOMPRESS).setFile(target, *fs_).addDetails(ec);
  }
  if (reservation_)
    reservation_->release(decoded.bytes);
  return std::nullopt;
}

std::optional<std::set<std::string>> LanyteInstaller::stagedNames() const {
  std::error_code ec;
  const auto listing = fs_->open_directory(stagingDir_, ec);
  if (!listing)
    return std::nullopt;
  std::set<std::string> names;
  std::string name;
  while (listing->next(ec, name))
    names.insert(name);
  if (ec)
    return std::nullopt;
  return names;
}

std::optional<LaunchError> LanyteInstaller::performDownloads() {
  QUILL_LOG(Debug) << "Performing downloads";
  running_ = true;
  // Shared with the jobs, so one that ends after this phase has returned signals nothing gone.
  const auto signal = std::make_shared<DownloadSignal>();
  std::array<std::shared_ptr<DownloadJob>, kSlots> slots;
  std::map<std::string, Attempts> attempts;  // by destination
  bool failed = false;
  auto decoders = std::make_unique<threadpool::Executer>("installationWorker", kDecoders);
  std::vector<Decoding> decodings;
  // The reserved space that finished downloads give back, on the workers (this thread does no
  // disk work while it keeps the slots full): what finishes while one release runs is given
  // back with the next one.
  CoalescedTask giveBack(*decoders, 1, [this](std::uint64_t bytes) -> std::optional<LaunchError> {
    reservation_->release(bytes);
    return std::nullopt;
  });
  // Finished small downloads put on the disk while more arrive, a batch at a time, so that the
  // sync before the first placement finds few names and inodes left to write (a large one has
  // the disk started on its bytes by its job: syncing while large files are written would hold
  // up their writes). A sync that fails fails the phase: the next would not report the write it
  // lost.
  CoalescedTask putOnDisk(*decoders, stagingSyncEvery_, [this](std::uint64_t) -> std::optional<LaunchError> {
    std::error_code ec;
    if (fs_->sync_filesystem(stagingDir_, ec))
      return std::nullopt;
    return LaunchError(LaunchErrors::CANT_WRITE_FILE).setFile(stagingDir_, *fs_).addDetails(ec);
  });
  // The staged names there were before any job of this execution (unknown when the listing
  // failed): a job for a name that was not there starts its transfer at once.
  const std::optional<std::set<std::string>> present = stagedNames();
  std::set<std::string> handed;  // names given to a job already, whose file may be partial now
  // Staging directories already seen inside the staging directory: the check resolves every
  // level of the path, once per directory.
  std::set<std::string> containedDirectories;

  // Collects the decodings that have ended (all of them when `all`, and then every release
  // too): the first failure, and the items of any that did not run are downloaded (and
  // decoded) again.
  const auto collectDecodings = [&](bool all) -> std::optional<LaunchError> {
    std::optional<LaunchError> first;
    if (all) {
      first = putOnDisk.settle(false);
      giveBack.settle(true);
    }
    for (auto it = decodings.begin(); it != decodings.end();) {
      if (!all && it->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ++it;
        continue;
      }
      try {
        if (std::optional<LaunchError> error = it->result.get(); error && !first)
          first = std::move(error);
      } catch (const std::future_error&) {
        pendingDownloads_.push_front(it->item);
      }
      it = decodings.erase(it);
    }
    return first;
  };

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
    {
      std::unique_lock<std::mutex> held(signal->mutex);
      for (auto& job : slots) {
        while (job && !job->isDone())
          signal->changed.wait_for(held, kPass);
      }
    }
    return collectDecodings(true);
  };

  while (true) {
    if (!queue_.lock()) {
      if (std::optional<LaunchError> wrong = abortActive(false))
        return wrong;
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
          const varnok::filesystem::path directory = next.destination.parent_path();
          if (!containedDirectories.count(directory.string()) &&
              !fs_->contains(stagingDir_, directory, ec)) {
            abortActive(false);
            return LaunchError(LaunchErrors::FAILED_TO_DOWNLOAD)
                .setUrl(next.url)
                .setFile(next.destination, *fs_)
                .addDetails("The download lies outside the staging directory");
          }
          containedDirectories.insert(directory.string());
          const std::string name = next.destination.filename();
          const bool absent = present && directory == stagingDir_ && present->count(name) == 0 &&
                              handed.insert(name).second;
          job = DownloadJob::create(next, *fs_, queue_, signal,
                                    absent ? StagedFile::absent : StagedFile::unknown);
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
            giveBack.ask(job->bytesWritten());
          if (job->expectedSize() <= DownloadJob::kBufferBytes)
            putOnDisk.ask(1);
          if (job->item().compression == Compression::Lzma) {
            const DownloadItem item = job->item();
            decodings.push_back({item, decoders->submit([this, item] { return decodeStaged(item); },
                                                       static_cast<std::int64_t>(item.size))});
          }
        }
        job.reset();
      } else {
        inProgress += job->bytesWritten();
        active = true;
      }
    }
    (void)giveBack.poll();  // gives back what finished while the last release ran
    std::optional<LaunchError> wrong = putOnDisk.poll();
    if (!wrong)
      wrong = collectDecodings(false);
    if (wrong) {
      abortActive(false);
      return wrong;
    }
    if (!active && pendingDownloads_.empty()) {
      if (std::optional<LaunchError> wrong = collectDecodings(true))
        return wrong;
      if (pendingDownloads_.empty()) {
        if (failed)
          QUILL_LOG_REPORT(Error) << "One or more download operations failed";
        // The stage's whole count, whatever the throttle dropped: the entry keeps it.
        reportStageProgress(completedBytes_, totalBytes_, true);
        return std::nullopt;
      }
      continue;
    }
    if (!running_) {
      return abortActive(true);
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

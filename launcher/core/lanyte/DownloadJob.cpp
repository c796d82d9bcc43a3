#include "launcher/core/lanyte/DownloadJob.h"

#include <algorithm>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/threading/ThreadName.h"

namespace lanyte {

using model::LaunchError;
using model::LaunchErrors;
using varnok::net::NetRequest;
using varnok::net::NetResult;

namespace {

constexpr int kRangeNotSatisfiable = 416;
// The status of an answer that sends the whole file where a range was asked.
constexpr int kWholeFile = 200;

// The whole size a "Content-Range: bytes */<size>" answer gives, or nothing.
std::optional<std::uint64_t> unsatisfiedRangeSize(const varnok::net::NetError& error) {
  const auto header = error.headers.find("Content-Range");
  if (header == error.headers.end())
    return std::nullopt;
  const std::string& value = header->second;
  const std::string prefix = "bytes */";
  if (value.rfind(prefix, 0) != 0 || value.size() == prefix.size() ||
      value.size() - prefix.size() > 19)
    return std::nullopt;
  std::uint64_t size = 0;
  for (std::size_t i = prefix.size(); i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9')
      return std::nullopt;
    size = size * 10 + static_cast<std::uint64_t>(value[i] - '0');
  }
  return size;
}

}  // namespace

std::shared_ptr<DownloadJob> DownloadJob::create(const DownloadItem& item,
                                                 varnok::filesystem::base_filesystem& fs,
                                                 std::weak_ptr<varnok::net::NetQueue> queue,
                                                 std::shared_ptr<DownloadSignal> signal) {
  std::shared_ptr<DownloadJob> job(new DownloadJob(item, fs, std::move(signal)));
  job->start(std::move(queue));
  return job;
}

DownloadJob::DownloadJob(const DownloadItem& item, varnok::filesystem::base_filesystem& fs,
                         std::shared_ptr<DownloadSignal> signal)
    : item_(item),
      fs_(fs),
      signal_(std::move(signal)),
      // A raw download is the file itself; a compressed one is checked as it was sent.
      expectedHash_(item.compression == Compression::Raw ? item.contentSha1 : item.sha1) {}

DownloadJob::~DownloadJob() {
  if (firstThread_.joinable()) {
    if (firstThread_.get_id() == std::this_thread::get_id())
      firstThread_.detach();
    else
      firstThread_.join();
  }
  // The last reference may go on the first step's thread after the caller, and the file system
  // it lent, are gone: a done job touches nothing of the caller's. Only a transfer the queue
  // dropped without its finalize call still holds the file.
  if (file_) {
    std::error_code ignored;
    fs_.close_file(file_, ignored);
  }
}

void DownloadJob::start(std::weak_ptr<varnok::net::NetQueue> queue) {
  firstStep_ = firstResult_.get_future();
  firstThread_ = std::thread([self = shared_from_this(), queue = std::move(queue)]() mutable {
    try {
      self->firstResult_.set_value(self->run(queue));
    } catch (...) {
      self->firstResult_.set_exception(std::current_exception());
    }
    self.reset();
  });
}

std::optional<LaunchError> DownloadJob::run(std::weak_ptr<varnok::net::NetQueue> queue) {
  threading::setCurrentThreadName("downloadJob");
  if (auto failed = prepareFile(false))
    return failed;
  if (cancelled_) {
    markDone();
    return std::nullopt;
  }
  if (bytesWritten_ >= item_.size) {
    const bool complete =
        bytesWritten_ == item_.size && (expectedHash_.empty() || hasher_.final() == expectedHash_);
    if (complete) {
      markDone();
      return std::nullopt;
    }
    if (auto failed = prepareFile(true))
      return failed;
  }
  if (cancelled_) {
    markDone();
    return std::nullopt;
  }
  auto request = std::make_shared<NetRequest>(item_.url);
  if (bytesWritten_ > 0) {
    request->resumeOffset = static_cast<std::int64_t>(bytesWritten_.load());
  }
  request->setHandler(shared_from_this());
  const std::shared_ptr<varnok::net::NetQueue> held = queue.lock();
  if (!held) {
    QUILL_LOG_REPORT(Error) << "The NetQueue object is no longer available";
    return LaunchError(LaunchErrors::INTERNAL_ERROR);
  }
  {
    std::lock_guard<std::mutex> guard(requestLock_);
    request_ = request;
  }
  // A cancel that came while the request was made reaches it here.
  if (cancelled_)
    request->cancelled.store(1);
  held->enqueue(request);
  return std::nullopt;
}

std::optional<LaunchError> DownloadJob::prepareFile(bool restart) {
  std::error_code ec;
  if (!fs_.create_directories(item_.destination.parent_path(), ec))
    return fileError(LaunchErrors::CANT_CREATE_DIRECTORY, ec);
  const varnok::filesystem::file_status staged = fs_.symlink_status(item_.destination, ec);
  if (staged.type == varnok::filesystem::file_type::status_error)
    return fileError(LaunchErrors::CANT_ACCESS_FILE, ec);
  // A link (or anything but a file) at the staged name is removed as itself: no byte of this
  // job is ever read from, or written to, where it leads.
  const bool regular = staged.type == varnok::filesystem::file_type::regular;
  if (!regular && staged.type != varnok::filesystem::file_type::not_found &&
      !fs_.remove(item_.destination, ec))
    return fileError(LaunchErrors::CANT_DELETE_CORRUPT_FILE, ec);
  if (!restart && regular) {
    bytesWritten_ = staged.size;
    resumeBase_ = staged.size;
    if (!expectedHash_.empty() && !hasher_.updateFromFile(fs_, item_.destination, ec))
      return fileError(LaunchErrors::CANT_ACCESS_FILE, ec);
    return std::nullopt;
  }
  return startAfresh();
}

std::optional<LaunchError> DownloadJob::startAfresh() {
  bytesWritten_ = 0;
  resumeBase_ = 0;
  received_ = 0;
  (void)hasher_.final();  // resets the digest
  std::error_code ec;
  varnok::filesystem::file_handle empty = fs_.open_file(item_.destination, "wbn", ec);
  if (!empty)
    return fileError(LaunchErrors::CANT_WRITE_FILE, ec);
  fs_.close_file(empty, ec);
  return std::nullopt;
}

bool DownloadJob::isDone() {
  if (firstStep_.valid() &&
      firstStep_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    if (std::optional<LaunchError> failed = firstStep_.get()) {
      std::lock_guard<std::mutex> guard(lock_);
      if (!error_)
        error_ = std::move(failed);
      done_ = true;
    }
  }
  return done_;
}

std::optional<LaunchError> DownloadJob::error() {
  std::lock_guard<std::mutex> guard(lock_);
  return error_;
}

void DownloadJob::cancel() {
  cancelled_ = true;
  std::lock_guard<std::mutex> guard(requestLock_);
  if (const auto request = request_.lock())
    request->cancelled.store(1);
}

std::int32_t DownloadJob::onData(NetRequest*, const char* data, std::size_t length) {
  // Never a byte past the manifest's size: a longer body (endless, without a length, or one
  // that decodes to far more) ends the transfer here.
  if (length > item_.size - std::min<std::uint64_t>(item_.size, resumeBase_ + received_)) {
    std::lock_guard<std::mutex> guard(lock_);
    error_ = sizeMismatch("more than");
    return 1;
  }
  received_ += length;
  if (!expectedHash_.empty())
    hasher_.update(data, length);
  std::error_code ec;
  if (!file_) {
    file_ = fs_.open_file(item_.destination, "abn", ec);
    if (!file_) {
      std::lock_guard<std::mutex> guard(lock_);
      error_ = fileError(LaunchErrors::CANT_WRITE_FILE, ec);
      return 1;
    }
  }
  if (!fs_.write(file_, data, length, ec)) {
    std::lock_guard<std::mutex> guard(lock_);
    error_ = fileError(LaunchErrors::CANT_WRITE_FILE, ec);
    return 1;
  }
  return 0;
}

void DownloadJob::onProgress(NetRequest*, std::int64_t done, std::int64_t) {
  if (done >= 0)
    bytesWritten_ = resumeBase_ + static_cast<std::uint64_t>(done);
}

bool DownloadJob::completeOnDisk(const NetRequest& request) {
  if (request.error.status != kRangeNotSatisfiable || resumeBase_ == 0 || file_)
    return false;
  const auto size = unsatisfiedRangeSize(request.error);
  return size && *size == item_.size && resumeBase_ == item_.size &&
         (expectedHash_.empty() || hasher_.final() == expectedHash_);
}

varnok::net::NetHandler::FinishAction DownloadJob::finalize(NetRequest* request) {
  std::error_code ec;
  if (file_ && !fs_.close_file(file_, ec)) {
    setResult(fileError(LaunchErrors::CANT_WRITE_FILE, ec));
    return FinishAction::failed;
  }
  // A refusal of the received bytes (a write that failed, a body past the size) is the job's
  // own verdict: no other host and no second attempt can make it right.
  if (std::optional<LaunchError> refused = error()) {
    setResult(std::move(refused));
    return FinishAction::failed;
  }
  if (request->error.result == NetResult::Success) {
    if (resumeBase_ + received_ != item_.size) {
      setResult(sizeMismatch("fewer than"));
      return FinishAction::failed;
    }
    if (!expectedHash_.empty() && hasher_.final() != expectedHash_) {
      LaunchError mismatch(LaunchErrors::DOWNLOAD_HASH_MISMATCH);
      mismatch.setUrl(request->url).setFile(item_.destination, fs_);
      setResult(std::move(mismatch));
      return FinishAction::failed;
    }
    markDone();
    return FinishAction::finalized;
  }
  if (request->error.result == NetResult::Aborted) {
    markDone();
    return FinishAction::finalized;
  }
  if (completeOnDisk(*request)) {
    markDone();
    return FinishAction::finalized;
  }
  // A server that answers a ranged request with the whole file can never continue this
  // partial one: it is fetched again from its first byte, once, by the same job.
  if (resumeBase_ > 0 && request->error.status == kWholeFile && !restartedWhole_) {
    QUILL_LOG(Debug) << "The server ignored the range; fetching again from the start: "
                     << item_.destination;
    restartedWhole_ = true;
    return restartFromZero(*request);
  }
  if (request->swapContentHost(true)) {
    QUILL_LOG(Debug) << "Removing file due to download retry: " << item_.destination;
    return restartFromZero(*request);
  }
  std::optional<LaunchError> stored = LaunchError(LaunchErrors::FAILED_TO_DOWNLOAD);
  stored->addDetails(request->error.message);
  setResult(std::move(stored));
  return FinishAction::failed;
}

varnok::net::NetHandler::FinishAction DownloadJob::restartFromZero(NetRequest& request) {
  // The bytes of the next attempt are checked like the first ones: a retry must not let
  // unchecked content through.
  if (std::optional<LaunchError> failed = startAfresh()) {
    setResult(std::move(failed));
    return FinishAction::failed;
  }
  request.resumeOffset = 0;
  return FinishAction::retry;
}

LaunchError DownloadJob::sizeMismatch(const char* how) {
  LaunchError failure(LaunchErrors::FAILED_TO_DOWNLOAD);
  failure.setFile(item_.destination, fs_)
      .addDetails("Size mismatch: the server sent " + std::string(how) + " the " +
                  std::to_string(item_.size) + " bytes of the manifest");
  return failure;
}

void DownloadJob::setResult(std::optional<LaunchError> result) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    error_ = std::move(result);
    done_ = true;
  }
  wakeCaller();
}

void DownloadJob::markDone() {
  done_ = true;
  wakeCaller();
}

void DownloadJob::wakeCaller() {
  if (!signal_)
    return;
  {
    // The caller checks isDone() under this mutex before it waits: passing through it orders
    // this broadcast after that check or before it.
    std::lock_guard<std::mutex> passing(signal_->mutex);
  }
  signal_->changed.notify_all();
}

LaunchError DownloadJob::fileError(LaunchErrors code, const std::error_code& ec) {
  LaunchError failure(code);
  failure.setFile(item_.destination, fs_).addDetails(ec);
  return failure;
}

}  // namespace lanyte

#include "launcher/core/lanyte/DownloadJob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/threading/Executer.h"
#include "launcher/core/lanyte/OrderedSteps.h"

namespace lanyte {

using model::LaunchError;
using model::LaunchErrors;
using varnok::net::NetRequest;
using varnok::net::NetResult;

namespace {

// The status of an answer that sends the whole file where a range was asked.
constexpr int kWholeFile = 200;
// Enough to hash and write what six transfers at once receive.
constexpr int kFileWorkers = 4;

// The file work of every download job of the process. Never destroyed: jobs that are still
// around when the process ends would otherwise find their steps dropped.
threadpool::Executer& fileWorkers() {
  static auto* const workers = new threadpool::Executer("downloadFiles", kFileWorkers);
  return *workers;
}

}  // namespace

std::shared_ptr<DownloadJob> DownloadJob::create(const DownloadItem& item,
                                                 varnok::filesystem::base_filesystem& fs,
                                                 std::weak_ptr<varnok::net::NetQueue> queue,
                                                 std::shared_ptr<DownloadSignal> signal,
                                                 StagedFile staged) {
  std::shared_ptr<DownloadJob> job(new DownloadJob(item, fs, std::move(signal)));
  if (staged == StagedFile::unknown) {
    job->steps_->post([job, queue = std::move(queue)] { job->start(queue); });
    return job;
  }
  // Posted before the request is queued, so every write step comes after it.
  job->steps_->post([job] { job->startEmpty(); });
  if (std::optional<LaunchError> failed = job->enqueueRequest(queue))
    job->steps_->post([job, failed = std::move(*failed)] { job->finish([&failed] { return failed; }); });
  return job;
}

DownloadJob::DownloadJob(const DownloadItem& item, varnok::filesystem::base_filesystem& fs,
                         std::shared_ptr<DownloadSignal> signal)
    : item_(item),
      fs_(fs),
      signal_(std::move(signal)),
      steps_(std::make_shared<OrderedSteps>(fileWorkers())),
      // A raw download is the file itself; a compressed one is checked as it was sent.
      expectedHash_(item.compression == Compression::Raw ? item.contentSha1 : item.sha1) {}

DownloadJob::~DownloadJob() {
  // The last reference may go on any thread after the caller, and the file system it lent,
  // are gone: a done job touches nothing of the caller's. Only a transfer the queue dropped
  // without its finalize call still holds the file.
  if (file_) {
    std::error_code ignored;
    fs_.close_file(file_, ignored);
  }
}

void DownloadJob::start(const std::weak_ptr<varnok::net::NetQueue>& queue) {
  bool transfer = false;
  std::optional<LaunchError> result;
  try {
    result = prepareTransfer(transfer);
  } catch (const std::exception& failure) {
    result = LaunchError(LaunchErrors::INTERNAL_ERROR);
    result->addDetails(failure.what());
  }
  if (transfer && !result && !cancelled_ && !(result = enqueueRequest(queue)))
    return;
  finish([&result] { return std::move(result); });
}

std::optional<LaunchError> DownloadJob::prepareTransfer(bool& transfer) {
  if (auto failed = prepareFile(false))
    return failed;
  if (cancelled_)
    return std::nullopt;
  if (bytesWritten_ >= item_.size) {
    if (bytesWritten_ == item_.size && (expectedHash_.empty() || hasher_.final() == expectedHash_))
      return std::nullopt;
    if (auto failed = prepareFile(true))
      return failed;
  }
  std::error_code ec;
  // The old part of a partial file is hashed already; the new one is appended.
  if (!file_ && !(file_ = fs_.open_file(item_.destination, "abn", ec)))
    return fileError(LaunchErrors::CANT_WRITE_FILE, ec);
  // Every write is a whole buffer: the stream's own buffer would only copy it once more.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  transfer = true;
  return std::nullopt;
}

void DownloadJob::startEmpty() {
  try {
    varnok::filesystem::file_status staged;
    std::optional<LaunchError> failed = makeRoom(staged);
    if (!failed)
      failed = startAfresh();
    if (failed)
      failFile(std::move(*failed));
  } catch (const std::exception& failure) {
    LaunchError internal(LaunchErrors::INTERNAL_ERROR);
    internal.addDetails(failure.what());
    failFile(std::move(internal));
  }
}

std::optional<LaunchError> DownloadJob::enqueueRequest(const std::weak_ptr<varnok::net::NetQueue>& queue) {
  std::shared_ptr<NetRequest> request;
  std::shared_ptr<varnok::net::NetQueue> held;
  try {
    request = std::make_shared<NetRequest>(item_.url);
    if (bytesWritten_ > 0)
      request->resumeOffset = static_cast<std::int64_t>(bytesWritten_.load());
    request->setHandler(shared_from_this());
    held = queue.lock();
  } catch (const std::exception& failure) {
    LaunchError internal(LaunchErrors::INTERNAL_ERROR);
    internal.addDetails(failure.what());
    return internal;
  }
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

std::optional<LaunchError> DownloadJob::makeRoom(varnok::filesystem::file_status& staged) {
  std::error_code ec;
  if (!fs_.create_directories(item_.destination.parent_path(), ec))
    return fileError(LaunchErrors::CANT_CREATE_DIRECTORY, ec);
  staged = fs_.symlink_status(item_.destination, ec);
  if (staged.type == varnok::filesystem::file_type::status_error)
    return fileError(LaunchErrors::CANT_ACCESS_FILE, ec);
  // A link (or anything but a file) at the staged name is removed as itself: no byte of this
  // job is ever read from, or written to, where it leads.
  if (staged.type != varnok::filesystem::file_type::regular &&
      staged.type != varnok::filesystem::file_type::not_found && !fs_.remove(item_.destination, ec))
    return fileError(LaunchErrors::CANT_DELETE_CORRUPT_FILE, ec);
  return std::nullopt;
}

std::optional<LaunchError> DownloadJob::prepareFile(bool restart) {
  varnok::filesystem::file_status staged;
  if (std::optional<LaunchError> failed = makeRoom(staged))
    return failed;
  if (!restart && staged.type == varnok::filesystem::file_type::regular) {
    bytesWritten_ = staged.size;
    resumeBase_ = staged.size;
    // A file longer than the item is fetched again whatever its digest.
    std::error_code ec;
    if (staged.size <= item_.size && !expectedHash_.empty() &&
        !hasher_.updateFromFile(fs_, item_.destination, ec))
      return fileError(LaunchErrors::CANT_ACCESS_FILE, ec);
    return std::nullopt;
  }
  bytesWritten_ = 0;
  resumeBase_ = 0;
  return startAfresh();
}

std::optional<LaunchError> DownloadJob::startAfresh() {
  std::error_code ec;
  if (file_)
    fs_.close_file(file_, ec);  // what it held is dropped
  (void)hasher_.final();        // resets the digest
  file_ = fs_.open_file(item_.destination, "wbn", ec);
  if (!file_)
    return fileError(LaunchErrors::CANT_WRITE_FILE, ec);
  std::setvbuf(file_, nullptr, _IONBF, 0);
  return std::nullopt;
}

void DownloadJob::write(Buffer buffer) {
  if (!fileFailure_) {
    if (!expectedHash_.empty())
      hasher_.update(buffer.bytes.get(), buffer.size);
    std::error_code ec;
    if (!fs_.write(file_, buffer.bytes.get(), buffer.size, ec))
      failFile(fileError(LaunchErrors::CANT_WRITE_FILE, ec));
  }
  --queuedWrites_;
  recycle(std::move(buffer));
}

void DownloadJob::failFile(LaunchError failure) {
  fileFailure_ = std::move(failure);
  fileFailed_ = true;
  {
    // Passing the lock orders the flag before a waiting worker's next look at it.
    std::lock_guard<std::mutex> passing(buffersLock_);
  }
  bufferFreed_.notify_all();
}

void DownloadJob::finish(const Verdict& verdict) {
  std::optional<LaunchError> result = fileFailure_;
  std::error_code ec;
  // The disk starts on a large file's bytes now, so that the sync before they are installed
  // finds them written: a hint only, whatever it answers. Small files cost the sync their
  // names and inodes more than their bytes: their caller syncs them in batches.
  if (file_ && !result && item_.size > kBufferBytes) {
    std::error_code ignored;
    fs_.start_writeback(file_, ignored);
  }
  if (file_ && !fs_.close_file(file_, ec) && !result)
    result = fileError(LaunchErrors::CANT_WRITE_FILE, ec);
  if (!result)
    result = verdict();
  setResult(std::move(result));
}

std::optional<LaunchError> DownloadJob::digestVerdict(const std::string& url) {
  if (expectedHash_.empty() || hasher_.final() == expectedHash_)
    return std::nullopt;
  LaunchError mismatch(LaunchErrors::DOWNLOAD_HASH_MISMATCH);
  mismatch.setUrl(url).setFile(item_.destination, fs_);
  return mismatch;
}

std::optional<LaunchError> DownloadJob::error() {
  std::lock_guard<std::mutex> guard(lock_);
  return error_;
}

void DownloadJob::cancel() {
  cancelled_ = true;
  {
    // Passing the lock orders the flag before a waiting worker's next look at it.
    std::lock_guard<std::mutex> passing(buffersLock_);
  }
  bufferFreed_.notify_all();
  std::lock_guard<std::mutex> guard(requestLock_);
  if (const auto request = request_.lock())
    request->cancelled.store(1);
}

std::optional<DownloadJob::Buffer> DownloadJob::takeBuffer(std::size_t length) {
  // A small item takes a buffer of its own size.
  const std::size_t capacity = std::max<std::size_t>(
      length, static_cast<std::size_t>(std::min<std::uint64_t>(
                  kBufferBytes, item_.size - (resumeBase_ + received_))));
  std::unique_lock<std::mutex> held(buffersLock_);
  bufferFreed_.wait(held, [&] {
    return bytesInFlight_ == 0 || bytesInFlight_ + capacity <= kMaxBytesInFlight || cancelled_ ||
           fileFailed_;
  });
  if (cancelled_ || fileFailed_)
    return std::nullopt;
  // A spare too small for the piece is let go.
  while (!spareBuffers_.empty()) {
    Buffer spare = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
    if (spare.capacity >= length) {
      bytesInFlight_ += spare.capacity;
      spare.size = 0;
      return spare;
    }
  }
  bytesInFlight_ += capacity;
  return Buffer{std::make_shared_for_overwrite<char[]>(capacity), capacity, 0};
}

void DownloadJob::recycle(Buffer buffer) {
  {
    std::lock_guard<std::mutex> held(buffersLock_);
    bytesInFlight_ -= buffer.capacity;
    spareBuffers_.push_back(std::move(buffer));
  }
  bufferFreed_.notify_one();
}

std::int32_t DownloadJob::onData(NetRequest*, const char* data, std::size_t length) {
  if (fileFailed_)
    return 1;
  // Never a byte past the manifest's size: a longer body (endless, without a length, or one
  // that decodes to far more) ends the transfer here.
  if (length > item_.size - std::min<std::uint64_t>(item_.size, resumeBase_ + received_)) {
    refusedPastSize_ = true;
    return 1;
  }
  while (length > 0) {
    if (!filling_ && !(filling_ = takeBuffer(length)))
      return 1;
    Buffer& buffer = *filling_;
    const std::size_t taken = std::min(length, buffer.capacity - buffer.size);
    std::memcpy(buffer.bytes.get() + buffer.size, data, taken);
    buffer.size += taken;
    received_ += taken;
    data += taken;
    length -= taken;
    // A body that fits in one buffer is handed over with its transfer's end, in one step.
    if (bodyFitsOneBuffer() ? false : buffer.size == buffer.capacity || queuedWrites_ == 0)
      handOver();
  }
  return 0;
}

void DownloadJob::handOver() {
  ++queuedWrites_;
  steps_->post([self = shared_from_this(), buffer = std::move(*filling_)] { self->write(buffer); });
  filling_.reset();
}

void DownloadJob::onProgress(NetRequest*, std::int64_t done, std::int64_t) {
  if (done >= 0)
    bytesWritten_ = resumeBase_ + static_cast<std::uint64_t>(done);
}

void DownloadJob::end(Verdict verdict) {
  std::optional<Buffer> rest = std::move(filling_);
  filling_.reset();
  if (rest)
    ++queuedWrites_;
  steps_->post([self = shared_from_this(), rest = std::move(rest), verdict = std::move(verdict)] {
    if (rest)
      self->write(*rest);
    self->finish(verdict);
  });
}

varnok::net::NetHandler::FinishAction DownloadJob::finalize(NetRequest* request) {
  // A refusal of the received bytes (a write that failed, a body past the size) is the job's
  // own verdict: no other host and no second attempt can make it right. A failed write ends
  // the job with its own error, whatever the verdict.
  if (fileFailed_ || refusedPastSize_) {
    end([this] { return sizeMismatch("more than"); });
    return FinishAction::failed;
  }
  if (request->error.result == NetResult::Success) {
    if (resumeBase_ + received_ != item_.size) {
      end([this] { return sizeMismatch("fewer than"); });
      return FinishAction::failed;
    }
    end([this, url = request->url] { return digestVerdict(url); });
    return FinishAction::finalized;
  }
  if (request->error.result == NetResult::Aborted || cancelled_) {
    end([] { return std::nullopt; });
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
  end([message = request->error.message]() -> std::optional<LaunchError> {
    LaunchError failed(LaunchErrors::FAILED_TO_DOWNLOAD);
    failed.addDetails(message);
    return failed;
  });
  return FinishAction::failed;
}

varnok::net::NetHandler::FinishAction DownloadJob::restartFromZero(NetRequest& request) {
  // What the failed attempt received is dropped, and the next attempt is checked like the
  // first one: a retry must not let unchecked content through.
  if (filling_) {
    recycle(std::move(*filling_));
    filling_.reset();
  }
  resumeBase_ = 0;
  received_ = 0;
  bytesWritten_ = 0;
  steps_->post([self = shared_from_this()] {
    if (self->fileFailure_)
      return;
    if (std::optional<LaunchError> failed = self->startAfresh())
      self->failFile(std::move(*failed));
  });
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

/*
 * Decides whether a file on disk can serve a launch and, if not, streams it from the network into
 * place. prepare() compares size and SHA-1 and leaves the number of bytes found in localSize_;
 * download() turns that number into the resume offset, so prepare() has to run first. From then on
 * the queue drives an ArtifactDownloadHandler: onData() hashes and appends, finalize() checks the
 * digest, and outcome() either asks for a retry or settles the future. The handler writes progress
 * straight into the Downloadable's atomic localSize_, which other threads may read meanwhile.
 */
#include "launcher/core/game/Downloadable.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <mutex>

#include "common/src/hash/SHA1.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/io/quillmereservices/TransferStats.h"

using model::LaunchError;
using model::LaunchErrors;
using varnok::net::NetRequest;
using varnok::net::NetResult;
using Level = LogEntry::Level;

namespace {

std::atomic<std::int64_t> sha1WaitMs{10000};
// A ".sha1" side file is 40 digits and some blanks; nothing larger is read.
constexpr std::size_t kSha1BodyLimit = 1024;

std::string shownPath(const varnok::filesystem::path& path) {
  return path.empty() ? std::string() : SentryAPI::sanitize(PathAliases::instance().apply(path));
}

// Fetches a ".sha1" side file. Its promise is settled exactly once: with the digest, or with no
// value for a failed request or a body that is not one digest.
class Sha1RetrieveHandler : public varnok::net::DownloadToStringBufferHandler {
 public:
  std::future<std::optional<std::string>> future() { return promise_.get_future(); }

  // Accepts a body that holds one digest and nothing else. Blanks at both ends go and letters
  // become lower case, so 40 digits in capitals with a line feed pass, while a digest followed by
  // a file name is longer than 40 characters and gives no value.
  FinishAction finalize(NetRequest* request) override {
    if (request->error.result != NetResult::Success) {
      settle(std::nullopt);
      return FinishAction::failed;
    }
    std::string text = buffer;
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool digest = text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    settle(digest ? std::optional<std::string>(text) : std::nullopt);
    return digest ? FinishAction::finalized : FinishAction::failed;
  }

 private:
  void settle(std::optional<std::string> value) {
    // A second set_value would throw, so the exchange lets just the first caller through.
    if (!settled_.exchange(true))
      promise_.set_value(std::move(value));
  }
  std::promise<std::optional<std::string>> promise_;
  std::atomic<bool> settled_{false};
};

// Writes one download into its file, hashing every byte of the file, and decides after each
// attempt whether to retry.
class ArtifactDownloadHandler : public varnok::net::NetHandler {
 public:
  // Keeps a reference to the file system and a bare pointer to the Downloadable's size, so both
  // have to outlive the transfer.
  ArtifactDownloadHandler(varnok::filesystem::base_filesystem& fs, Downloadable::LogFunction log,
                          std::string name, varnok::filesystem::path path,
                          std::optional<std::string> expectedSha1,
                          std::atomic<std::int64_t>* localSize, std::uint16_t maxRetries,
                          std::weak_ptr<io::quillmereservices::TransferStats> transferStats)
      : log_(std::move(log)),
        name_(std::move(name)),
        fs_(fs),
        path_(std::move(path)),
        expectedSha1_(std::move(expectedSha1)),
        localSize_(localSize),
        maxRetries_(maxRetries),
        transferStats_(std::move(transferStats)) {}
  ~ArtifactDownloadHandler() override {
    std::error_code ignored;
    fs_.close_file(file_, ignored);
  }

  std::future<std::optional<LaunchError>> future() { return result_.get_future(); }

  std::int32_t onData(NetRequest*, const char* data, std::size_t length) override {
    std::error_code ec;
    if (expectedSha1_) {
      // Before the first chunk the hash takes in what the disk already has, since the digest
      // covers the whole file. With 600 of 1000 bytes present, the hasher reads those 600 and then
      // gets the remaining 400 from the network. This must precede the write below, or the new
      // bytes would be hashed twice.
      if (!file_) {
        const bool present = fs_.exists(path_, ec);
        if (ec)
          return store(LaunchError(LaunchErrors::CANT_ACCESS_FILE).setFile(path_, fs_).addDetails(ec));
        if (present && !hasher_.updateFromFile(fs_, path_, ec))
          return store(LaunchError(LaunchErrors::CANT_ACCESS_FILE).setFile(path_, fs_).addDetails(ec));
      }
      hasher_.update(data, length);
    }
    if (!file_) {
      if (!fs_.create_directories(path_.parent_path(), ec))
        return store(LaunchError(LaunchErrors::CANT_CREATE_DIRECTORY).setFile(path_, fs_).addDetails(ec));
      // Append mode keeps the bytes of an earlier, incomplete download and puts the resumed ones
      // behind them.
      file_ = fs_.open_file(path_, "ab", ec);
      if (!file_) {
        return store(LaunchError(LaunchErrors::FAILED_TO_START_DOWNLOAD)
                         .addDetails(ec)
                         .addDetails("Couldn't open file for download"));
      }
    }
    if (length > 0 && !fs_.write(file_, data, length, ec))
      return store(LaunchError(LaunchErrors::FAILED_TO_DOWNLOAD).addDetails(ec).addDetails("Couldn't write to file"));
    return 0;
  }

  void onProgress(NetRequest*, std::int64_t done, std::int64_t) override {
    localSize_->store(done);
  }

  FinishAction finalize(NetRequest* request) override {
    std::error_code ec;
    if (request->error.result != NetResult::Success) {
      fs_.close_file(file_, ec);
      if (fs_.exists(path_, ec))
        forgetFile(request);
      // An error stored by onData() comes first, as it names the file problem that the request's
      // own message may not show.
      std::optional<LaunchError> failure = error_;
      if (!failure) {
        failure = LaunchError(LaunchErrors::FAILED_TO_DOWNLOAD);
        failure->addDetails(request->error.message);
      }
      return outcome(request, std::move(failure));
    }
    // If no data arrived, the file isn't open yet. This call creates an empty file, or hashes the
    // bytes already on disk, so that the checksum below covers the real content.
    if (!file_ && onData(request, nullptr, 0) != 0)
      return outcome(request, error_);
    // Closed before the verdict because buffered bytes may reach the disk only now, and a failure
    // to write them must count as a failed download.
    if (!fs_.close_file(file_, ec)) {
      return outcome(request, LaunchError(LaunchErrors::FAILED_TO_DOWNLOAD)
                                  .addDetails("Closing file after download failed.")
                                  .addDetails(ec));
    }
    return outcome(request, expectedSha1_ ? checksum(request) : std::nullopt);
  }

 private:
  std::int32_t store(LaunchError error) {
    error_ = std::move(error);
    return 1;
  }

  // The partial file goes, and the next attempt starts from the first byte.
  void forgetFile(NetRequest* request) {
    std::error_code ignored;
    fs_.remove(path_, ignored);
    (void)hasher_.final();
    localSize_->store(-1);
    // Goes together with the removal: with the old offset, the next attempt would write the tail
    // of the file without its beginning.
    request->resumeOffset = 0;
  }

  // Relies on finalize() to call it only with an expected hash. A wrong digest removes the file,
  // so that a retry doesn't append to corrupt bytes.
  std::optional<LaunchError> checksum(NetRequest* request) {
    const std::string digest = hasher_.final();
    if (digest == *expectedSha1_) {
      log_(LogEntry(Level::Debug, "Download from " + request->url + " passed checksum check."));
      return std::nullopt;
    }
    forgetFile(request);
    // The server address and, where present, CloudFront's location and request id go into the
    // breadcrumb, so that a bad copy can be traced to the edge that served it.
    std::string where = "(" + request->primaryIp + ")";
    const auto header = [&](const char* name) -> std::string {
      const auto found = request->error.headers.find(name);
      return found == request->error.headers.end() ? std::string() : found->second;
    };
    if (const std::string pop = header("X-Amz-Cf-Pop"); !pop.empty())
      where += " [" + pop + "]";
    if (const std::string id = header("X-Amz-Cf-Id"); !id.empty())
      where += " <" + id + ">";
    QUILL_LOG_BREADCRUMB(Warning, game) << "Download from " << request->url << " " << where
                                        << " has invalid checksum. " << *expectedSha1_
                                        << " got: " << digest;
    log_(LogEntry(Level::Error, "Download from " + request->url + " had invalid checksum! Expected: " +
                                    *expectedSha1_ + " got: " + digest));
    LaunchError mismatch(LaunchErrors::DOWNLOAD_HASH_MISMATCH);
    mismatch.setUrl(request->url).setFile(path_, fs_).setName(name_);
    return mismatch;
  }

  // A wrong digest is retried without a host swap, any other error only if swapContentHost()
  // agrees to one; both share one limit. With maxRetries_ at 5, mismatches at attempts_ 0 to 4 are
  // retried and the sixth transfer ends the download. The promise stays open during retries, since
  // it can be settled only once.
  FinishAction outcome(NetRequest* request, std::optional<LaunchError> error) {
    FinishAction verdict = FinishAction::finalized;
    if (error) {
      const bool mismatch = error->error == LaunchErrors::DOWNLOAD_HASH_MISMATCH;
      const bool swapped = !mismatch && request->swapContentHost(true);
      if ((mismatch || swapped) && attempts_ < maxRetries_) {
        ++attempts_;
        error_.reset();
        // A retried transfer is recorded as a failure of its own, so one download may add several
        // records.
        count(request, false);
        return FinishAction::retry;
      }
      error->setUrl(request->url).setFile(path_, fs_).setName(name_);
      QUILL_LOG_REPORT(Warning) << "Couldn't download " << shownPath(path_) << " after ("
                                << attempts_ << ") retries : " << error->toString();
      log_(LogEntry(Level::Error, "Unable to download " + request->url + " to " + path_.string()));
      verdict = FinishAction::failed;
    } else {
      if (attempts_ > 0) {
        QUILL_LOG_BREADCRUMB(Warning, network)
            << "Downloaded " << shownPath(path_) << " after (" << attempts_ << ") retries";
      }
      log_(LogEntry(Level::Info, "Downloaded " + request->url + " to " + path_.string()));
    }
    count(request, verdict == FinishAction::finalized);
    // Settling the promise comes last, because the owner may release the Downloadable as soon as
    // the future is ready, and localSize_ points into it.
    result_.set_value(std::move(error));
    return verdict;
  }

  // Sorts a transfer by its Server header: "AmazonS3" counts as AwsCDN, any other value or a
  // missing header as AzureCDN. Nothing is recorded once the statistics are gone.
  void count(NetRequest* request, bool succeeded) {
    const auto stats = transferStats_.lock();
    if (!stats)
      return;
    const auto server = request->error.headers.find("Server");
    const bool aws = server != request->error.headers.end() && server->second == "AmazonS3";
    stats->record(aws ? io::quillmereservices::TransferCategory::AwsCDN
                      : io::quillmereservices::TransferCategory::AzureCDN,
                  request->error.elapsedMs, succeeded);
  }

  std::optional<LaunchError> error_;
  std::promise<std::optional<LaunchError>> result_;
  Downloadable::LogFunction log_;
  std::string name_;
  varnok::filesystem::base_filesystem& fs_;
  varnok::filesystem::path path_;
  varnok::filesystem::file_handle file_ = nullptr;
  // Retries granted so far, not transfers: 0 while the first attempt runs.
  std::uint16_t attempts_ = 0;
  std::optional<std::string> expectedSha1_;
  std::atomic<std::int64_t>* localSize_;
  std::uint16_t maxRetries_;
  std::weak_ptr<io::quillmereservices::TransferStats> transferStats_;
  varnok::hash::SHA1 hasher_;
};

}  // namespace

Downloadable::Downloadable(std::string url, varnok::filesystem::path localPath, std::string name,
                           std::optional<std::uint64_t> expectedSize,
                           std::optional<std::string> expectedSha1, bool verifySha1)
    : url_(std::move(url)),
      localPath_(std::move(localPath)),
      name_(std::move(name)),
      expectedSize_(expectedSize),
      expectedSha1_(std::move(expectedSha1)),
      verifySha1_(verifySha1) {}

Downloadable::~Downloadable() = default;

void Downloadable::defaultLog(LogEntry entry) {
  static std::mutex stderrLock;
  std::lock_guard<std::mutex> held(stderrLock);
  std::cerr << entry.toString() << std::endl;
}

void Downloadable::setSha1WaitForTesting(std::chrono::milliseconds wait) {
  sha1WaitMs = wait.count();
}

// Loads the atomic once, so the test and the result agree even while a transfer updates it. 0 is a
// real size; below zero means unknown.
std::optional<std::uint64_t> Downloadable::localSize() const {
  const std::int64_t size = localSize_.load();
  return size < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(size));
}

// Goes from cheap checks to costly ones: file type, size, then hash. With 1000 bytes expected, a
// file of 1200 is deleted, one of 600 stays to be continued, and one of 1000 goes on to the hash.
// When an error is returned, the state stays at Checking.
std::optional<LaunchError> Downloadable::prepare(varnok::filesystem::base_filesystem& fs,
                                                 LogFunction log,
                                                 std::weak_ptr<varnok::net::NetQueue> queue) {
  if (!log)
    log = &Downloadable::defaultLog;
  QUILL_LOG(Debug) << "Preparing " << name_;
  state_ = State::Checking;
  std::error_code ec;
  const varnok::filesystem::file_status status = fs.status(localPath_, ec);
  if (!expectedSize_)
    QUILL_LOG(Debug) << "Don't have expected size for " << name_;
  const std::string shown = localPath_.string();
  if (status.type != varnok::filesystem::file_type::regular) {
    if (ec) {
      log(LogEntry(Level::Warn, "Couldn't access local file " + shown));
      return LaunchError(LaunchErrors::CANT_ACCESS_FILE).setFile(localPath_, fs).addDetails(ec.message()).setUrl(url_);
    }
    if (status.type == varnok::filesystem::file_type::not_found ||
        status.type == varnok::filesystem::file_type::none) {
      state_ = State::NeedsDownload;
      return std::nullopt;
    }
    log(LogEntry(Level::Error, "Local file " + shown + " isn't a valid file"));
    return LaunchError(LaunchErrors::CANT_ACCESS_FILE).setFile(localPath_, fs).setUrl(url_);
  }
  QUILL_LOG(Debug) << "Got local file for " << name_;
  const std::size_t size = fs.file_size(localPath_, ec);
  if (ec) {
    log(LogEntry(Level::Error, "Local file " + shown + " has unknown filesize"));
    localSize_ = -1;
    return LaunchError(LaunchErrors::CANT_ACCESS_FILE).setFile(localPath_, fs).addDetails(ec).setUrl(url_);
  }
  localSize_ = static_cast<std::int64_t>(size);
  QUILL_LOG(Debug) << "Local file " << localPath_ << " has filesize of " << size << " bytes";
  if (expectedSize_) {
    if (size > *expectedSize_) {
      log(LogEntry(Level::Warn, "Local file " + shown + " has wrong filesize, expected " +
                                    std::to_string(*expectedSize_) + " but was " + std::to_string(size)));
      return deleteLocalFile(fs, log);
    }
    // The partial file stays, and its size in localSize_ becomes the resume offset in download().
    if (size < *expectedSize_) {
      log(LogEntry(Level::Info, "Local file " + shown + " is incomplete"));
      state_ = State::NeedsDownload;
      return std::nullopt;
    }
  }
  if (verifySha1_) {
    // An empty hash counts as none. The one fetched here is kept in expectedSha1_, so a download
    // after a mismatch is checked against it as well.
    if (!expectedSha1_ || expectedSha1_->empty()) {
      const auto held = queue.lock();
      if (!held) {
        log(LogEntry(Level::Warn, "Unable to get NetQueue instance."));
        return std::nullopt;
      }
      auto handler = std::make_shared<Sha1RetrieveHandler>();
      auto request = std::make_shared<NetRequest>(url_ + ".sha1");
      request->maxBodyBytes = kSha1BodyLimit;
      request->setHandler(handler);
      auto digest = handler->future();
      held->enqueue(request);
      // prepare() blocks here, so the wait is bounded. Both a timeout and a failed fetch leave no
      // hash, and the file then falls through to the assumption at the end.
      if (digest.wait_for(std::chrono::milliseconds(sha1WaitMs.load())) != std::future_status::ready) {
        log(LogEntry(Level::Warn, "Local file " + shown + " was not able to retrieve SHA-1 hash"));
      } else {
        expectedSha1_ = digest.get();
      }
    }
    if (expectedSha1_ && !expectedSha1_->empty()) {
      const std::optional<std::string> computed = varnok::hash::sha1OfFile(fs, localPath_, ec);
      QUILL_LOG(Debug) << "Local file " << localPath_ << " should have hash of " << *expectedSha1_;
      QUILL_LOG(Debug) << "Local file " << localPath_ << " has hash of " << computed.value_or("");
      if (!computed) {
        state_ = State::Ready;
        return std::nullopt;
      }
      if (*computed != *expectedSha1_) {
        log(LogEntry(Level::Warn, "Local file " + shown + " has wrong SHA-1 hash, expected " +
                                      *expectedSha1_ + " but was " + *computed));
        return deleteLocalFile(fs, log);
      }
      state_ = State::Ready;
      return std::nullopt;
    }
  }
  log(LogEntry(Level::Warn, "Have local file " + shown +
                                " but don't know what size or hash it should be. Have to assume it's good."));
  // Reached with verification switched off or no hash to be had. A known expected size equals the
  // file's here, so this line matters only without one: a file of 700 bytes then makes 700 the
  // size later checks compare with.
  expectedSize_ = size;
  state_ = State::Ready;
  return std::nullopt;
}

// Serves both the size and the hash check of prepare(). A file that can't be removed is an error
// rather than NeedsDownload, as a download would append to it.
std::optional<LaunchError> Downloadable::deleteLocalFile(varnok::filesystem::base_filesystem& fs,
                                                         const LogFunction& log) {
  std::error_code ec;
  const bool removed = fs.remove(localPath_, ec);
  localSize_ = -1;
  if (!removed) {
    log(LogEntry(Level::Error, "Couldn't delete Local file " + localPath_.string() + ": " + ec.message()));
    return LaunchError(LaunchErrors::CANT_DELETE_CORRUPT_FILE).setFile(localPath_, fs).addDetails(ec).setUrl(url_);
  }
  log(LogEntry(Level::Info, "Deleted Local file " + localPath_.string()));
  state_ = State::NeedsDownload;
  return std::nullopt;
}

std::future<std::optional<LaunchError>> Downloadable::download(
    varnok::filesystem::base_filesystem& fs, LogFunction log,
    std::weak_ptr<varnok::net::NetQueue> queue,
    std::weak_ptr<io::quillmereservices::TransferStats> transferStats) {
  if (!log)
    log = &Downloadable::defaultLog;
  const auto held = queue.lock();
  if (!held) {
    log(LogEntry(Level::Warn, "Unable to get NetQueue instance."));
    std::promise<std::optional<LaunchError>> nothing;
    nothing.set_value(std::nullopt);
    return nothing.get_future();
  }
  state_ = State::Fetching;
  // An empty string becomes no hash at all. Left as it is, it would turn on the check in the
  // handler, and no digest could ever match it.
  std::optional<std::string> sha1 = expectedSha1_;
  if (sha1 && sha1->empty())
    sha1.reset();
  auto handler = std::make_shared<ArtifactDownloadHandler>(fs, log, name_, localPath_, sha1,
                                                           &localSize_, kMaxRetries,
                                                           std::move(transferStats));
  auto request = std::make_shared<NetRequest>(url_);
  request->measureTime = true;
  request->setHandler(handler);
  // Continues behind the bytes prepare() found: 600 local bytes give an offset of 600, which fits
  // the handler's append mode. With the size unknown, the request keeps its default offset.
  if (const auto size = localSize())
    request->resumeOffset = static_cast<std::int64_t>(*size);
  auto result = handler->future();
  held->enqueue(request);
  return result;
}

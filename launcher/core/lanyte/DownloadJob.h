#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/UpdateSolution.h"
#include "common/src/net/NetHandler.h"
#include "launcher/core/model/LaunchError.h"

namespace varnok::net {
class NetQueue;
class NetRequest;
}  // namespace varnok::net

namespace lanyte {

// What download jobs tell their caller by: done jobs broadcast `changed` after passing `mutex`.
struct DownloadSignal {
  std::mutex mutex;
  std::condition_variable changed;
};

// Downloads one planned item into its destination through the network queue: continues a
// partial file, checks the SHA-1 of every byte in the file (also after a retry on the other
// content host), and ends with an optional error. Callers poll isDone() and wait on a signal
// that the job broadcasts whenever it becomes done, passing through the signal's mutex first, so
// a caller that checks isDone() under that mutex before it waits never misses a broadcast. Job
// and caller share the signal: a job that finishes after its caller has gone touches nothing of
// the caller's. Always owned by a shared pointer (create); the network queue holds it as the
// request's handler while the transfer runs.
class DownloadJob : public varnok::net::NetHandler,
                    public std::enable_shared_from_this<DownloadJob> {
 public:
  static std::shared_ptr<DownloadJob> create(const DownloadItem& item,
                                             varnok::filesystem::base_filesystem& fs,
                                             std::weak_ptr<varnok::net::NetQueue> queue,
                                             std::shared_ptr<DownloadSignal> signal);
  ~DownloadJob() override;
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Never blocks; collects the first step's error once it is there.
  bool isDone();
  std::optional<model::LaunchError> error();
  std::uint64_t bytesWritten() const { return bytesWritten_.load(); }
  std::uint64_t expectedSize() const { return item_.size; }
  const DownloadItem& item() const { return item_; }
  const varnok::filesystem::path& destination() const { return item_.destination; }
  const std::string& url() const { return item_.url; }
  // Stops the job: before its request exists no request is made; a running transfer is
  // aborted at its next progress call. The job then ends without an error.
  void cancel();

  FinishAction finalize(varnok::net::NetRequest* request) override;
  std::int32_t onData(varnok::net::NetRequest* request, const char* data,
                      std::size_t length) override;
  void onProgress(varnok::net::NetRequest* request, std::int64_t done,
                  std::int64_t total) override;

 private:
  DownloadJob(const DownloadItem& item, varnok::filesystem::base_filesystem& fs,
              std::shared_ptr<DownloadSignal> signal);
  void start(std::weak_ptr<varnok::net::NetQueue> queue);
  std::optional<model::LaunchError> run(std::weak_ptr<varnok::net::NetQueue> queue);
  std::optional<model::LaunchError> prepareFile(bool restart);
  // Empties the staged file and the digest for a transfer from the first byte.
  std::optional<model::LaunchError> startAfresh();
  FinishAction restartFromZero(varnok::net::NetRequest& request);
  model::LaunchError sizeMismatch(const char* how);
  // The part of the destination that is there already is complete: a full file, or a server
  // that says the range asked for lies beyond its end because the file has all of it.
  bool completeOnDisk(const varnok::net::NetRequest& request);
  void setResult(std::optional<model::LaunchError> result);
  void markDone();
  void wakeCaller();
  model::LaunchError fileError(model::LaunchErrors code, const std::error_code& ec);

  const DownloadItem item_;
  varnok::filesystem::base_filesystem& fs_;
  const std::shared_ptr<DownloadSignal> signal_;
  // The first step runs on its own thread, which holds the job until the step's result is set.
  // The thread is no owner the job can wait for from inside itself: when that thread lets go of
  // the last reference, the destructor detaches it rather than joining its own thread.
  std::promise<std::optional<model::LaunchError>> firstResult_;
  std::future<std::optional<model::LaunchError>> firstStep_;
  std::thread firstThread_;
  std::mutex lock_;
  std::optional<model::LaunchError> error_;  // Guarded by lock_.
  std::uint64_t resumeBase_ = 0;
  std::uint64_t received_ = 0;  // of the current transfer; the network queue's worker only
  bool restartedWhole_ = false;  // the network queue's worker only
  std::atomic<std::uint64_t> bytesWritten_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> cancelled_{false};
  const std::string expectedHash_;
  varnok::filesystem::file_handle file_ = nullptr;
  varnok::hash::SHA1 hasher_;
  std::mutex requestLock_;
  std::weak_ptr<varnok::net::NetRequest> request_;  // Guarded by requestLock_.
};

}  // namespace lanyte

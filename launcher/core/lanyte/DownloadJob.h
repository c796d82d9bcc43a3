#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

class OrderedSteps;

// What download jobs tell their caller by: done jobs broadcast `changed` after passing `mutex`.
struct DownloadSignal {
  std::mutex mutex;
  std::condition_variable changed;
};

// What the caller knows of the item's staged file: nothing (the job looks, and continues a
// partial one), or that there was none when it last looked (the job starts from the first
// byte; a file that appeared meanwhile is emptied, never continued).
enum class StagedFile { unknown, absent };

// Downloads one planned item into its destination through the network queue: continues a
// partial file, checks the SHA-1 of every byte in the file (also after a retry on the other
// content host), and ends with an optional error. Callers poll isDone() and wait on a signal
// that the job broadcasts whenever it becomes done, passing through the signal's mutex first, so
// a caller that checks isDone() under that mutex before it waits never misses a broadcast. Job
// and caller share the signal: a job that finishes after its caller has gone touches nothing of
// the caller's. Always owned by a shared pointer (create); the network queue holds it as the
// request's handler while the transfer runs.
//
// Threads: the job's file work (the look at the staged file, the hash of a partial's old bytes,
// every write, the close and the final digest check) runs as ordered steps on a pool of file
// workers shared by all jobs, never on the caller's thread nor on the network queue's worker.
// The worker only copies what it receives into buffers: a body that fits in one buffer of
// kBufferBytes goes to the writer once, with the end of its transfer, in one step (a killed run
// loses at most that buffer); of a longer one an idle writer gets each piece at once, a busy
// one gets them gathered into buffers. It waits for the writer only while a job has
// kMaxBytesInFlight of buffers unwritten (memory stays bounded), and never for a step to end.
// Received bytes are hashed as they are written, so the digest is known when the last write
// is done: the staged file is read only to hash the old part of a partial one.
// A caller that knows no staged file is there (StagedFile::absent) has the transfer start at
// once from the first byte, on its own thread, while the first file step creates the file: the
// request then waits for no file worker.
class DownloadJob : public varnok::net::NetHandler,
                    public std::enable_shared_from_this<DownloadJob> {
 public:
  // The buffers of one job that wait to be written hold at most this much...
  static constexpr std::size_t kMaxBytesInFlight = std::size_t{8} << 20;
  // ...in buffers of this size, or the item's when it is smaller. A finished item larger than
  // this has the disk started on its bytes; smaller ones are left to the caller's syncs.
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  static std::shared_ptr<DownloadJob> create(const DownloadItem& item,
                                             varnok::filesystem::base_filesystem& fs,
                                             std::weak_ptr<varnok::net::NetQueue> queue,
                                             std::shared_ptr<DownloadSignal> signal,
                                             StagedFile staged = StagedFile::unknown);
  ~DownloadJob() override;
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Never blocks.
  bool isDone() const { return done_.load(); }
  std::optional<model::LaunchError> error();
  std::uint64_t bytesWritten() const { return bytesWritten_.load(); }
  std::uint64_t expectedSize() const { return item_.size; }
  const DownloadItem& item() const { return item_; }
  const PathText& destination() const { return item_.destination; }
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
  // Received bytes on their way to the file.
  struct Buffer {
    std::shared_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;
  };
  // What a transfer's end makes of the job, decided on the worker and told on the file steps:
  // the job's error (none for success), given the digest of what was written.
  using Verdict = std::function<std::optional<model::LaunchError>()>;

  DownloadJob(const DownloadItem& item, varnok::filesystem::base_filesystem& fs,
              std::shared_ptr<DownloadSignal> signal);

  // File steps.
  void start(const std::weak_ptr<varnok::net::NetQueue>& queue);
  // The staged file looked at and opened for the bytes still missing; `transfer` is set when a
  // transfer must fetch them. An error ends the job.
  std::optional<model::LaunchError> prepareTransfer(bool& transfer);
  // The first step of a job whose transfer is already under way: an empty staged file.
  void startEmpty();
  std::optional<model::LaunchError> prepareFile(bool restart);
  // The staged name made usable: its directory exists, and anything but a regular file there is
  // removed as itself. `staged` is what is there.
  std::optional<model::LaunchError> makeRoom(varnok::filesystem::file_status& staged);
  // Empties the staged file and the digest for a transfer from the first byte; leaves the file
  // open for the writes.
  std::optional<model::LaunchError> startAfresh();
  void write(Buffer buffer);
  // Makes every later step and received byte fail with `failure`; a failed file stays failed.
  void failFile(model::LaunchError failure);
  // Closes the file and ends the job with the first write failure, or else the verdict.
  void finish(const Verdict& verdict);
  std::optional<model::LaunchError> digestVerdict(const std::string& url);

  // Worker side.
  // A buffer for `length` received bytes; waits while the job has its most bytes in flight.
  // Empty when the job was cancelled or a write failed meanwhile.
  std::optional<Buffer> takeBuffer(std::size_t length);
  // Gives a buffer back once its bytes are written or dropped; any thread.
  void recycle(Buffer buffer);
  void handOver();
  // The current transfer's whole body fits in one buffer.
  bool bodyFitsOneBuffer() const { return item_.size - resumeBase_ <= kBufferBytes; }
  // Hands the rest over and ends the job with the verdict once everything before is written.
  void end(Verdict verdict);
  // Makes the request and hands it to the network queue; an error when the queue is gone.
  std::optional<model::LaunchError> enqueueRequest(const std::weak_ptr<varnok::net::NetQueue>& queue);
  FinishAction restartFromZero(varnok::net::NetRequest& request);

  model::LaunchError sizeMismatch(const char* how);
  void setResult(std::optional<model::LaunchError> result);
  void wakeCaller();
  model::LaunchError fileError(model::LaunchErrors code, const std::error_code& ec);

  const DownloadItem item_;
  varnok::filesystem::base_filesystem& fs_;
  const std::shared_ptr<DownloadSignal> signal_;
  const std::shared_ptr<OrderedSteps> steps_;
  std::mutex lock_;
  std::optional<model::LaunchError> error_;  // Guarded by lock_.
  std::atomic<std::uint64_t> bytesWritten_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> cancelled_{false};
  const std::string expectedHash_;

  // The file steps' own.
  varnok::filesystem::file_handle file_ = nullptr;
  varnok::hash::SHA1 hasher_;
  std::optional<model::LaunchError> fileFailure_;

  // The network queue's worker's own (the first step sets resumeBase_ before the request is
  // queued).
  std::uint64_t resumeBase_ = 0;
  std::uint64_t received_ = 0;  // of the current transfer
  bool restartedWhole_ = false;
  bool refusedPastSize_ = false;
  std::optional<Buffer> filling_;

  // Between the worker and the file steps.
  std::atomic<bool> fileFailed_{false};  // set after fileFailure_
  std::atomic<std::size_t> queuedWrites_{0};  // buffers handed over and not written yet
  std::mutex buffersLock_;
  std::condition_variable bufferFreed_;
  std::size_t bytesInFlight_ = 0;     // capacities; guarded by buffersLock_
  std::vector<Buffer> spareBuffers_;  // Guarded by buffersLock_.

  std::mutex requestLock_;
  std::weak_ptr<varnok::net::NetRequest> request_;  // Guarded by requestLock_.
};

}  // namespace lanyte

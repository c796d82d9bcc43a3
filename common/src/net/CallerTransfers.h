#pragma once

// Requests that their callers run on their own threads (NetQueue::perform); private to
// common/src/net.

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/src/net/NetRequest.h"
#include "common/src/net/NetTransfer.h"

namespace varnok::net {

// Runs a request to its completion on the calling thread, as the queue's worker would run it
// (the network check, the handler's calls and verdicts, another attempt when asked), on an easy
// handle kept between requests: each kept handle keeps its connections, and a caller takes the
// one used last, so a caller that makes one request after another reuses its connection and
// pays no thread switch. The kept handles share the name and TLS session caches; connections
// are not shared between handles, which libcurl 7.88 does not support across threads.
// Between two requests a handle's cookie engine is ended and the handle reset: nothing one request
// was sent, given or sent back reaches another. Any thread, any number at once. Shared by the queue
// and its running callers; stop() (the queue is going) ends the running transfers as Aborted and
// refuses the later ones in the same way.
class CallerTransfers {
 public:
  explicit CallerTransfers(std::shared_ptr<TransferSettings> settings);
  ~CallerTransfers();
  CallerTransfers(const CallerTransfers&) = delete;
  CallerTransfers& operator=(const CallerTransfers&) = delete;

  void run(std::shared_ptr<NetRequest> request);
  void stop();

 private:
  CURL* takeHandle();
  // Resets `easy` and keeps it for the next request (or cleans it up beyond the few kept).
  void keepHandle(CURL* easy);
  // Waits for `delay` unless the queue goes first; false when it went.
  bool waitUnlessStopped(std::chrono::milliseconds delay);
  static void lockShared(CURL* easy, curl_lock_data data, curl_lock_access access, void* self);
  static void unlockShared(CURL* easy, curl_lock_data data, void* self);

  const std::shared_ptr<TransferSettings> settings_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable stopping_;
  std::vector<CURL*> idle_;  // the last one kept at the back; Guarded by mutex_.
  std::mutex sharedLocks_[CURL_LOCK_DATA_LAST];
  CURLSH* share_ = nullptr;
};

}  // namespace varnok::net

/*
 * Runs a request as a loop of attempts on the calling thread, taking an easy handle from a small
 * pool for each attempt and giving it back before the handler is asked about another. One mutex
 * guards the pool and the offline wait, while libcurl's shared caches have one lock per kind of
 * data. stop() sets a flag that the loop tests before each attempt and after an aborted one, and
 * that wakes a caller waiting for the network.
 */
#include "common/src/net/CallerTransfers.h"

#include "common/src/net/CurlApi.h"

namespace varnok::net {
namespace {

// As many as the worker runs at once: callers beyond that many at a time get handles that are
// cleaned up after their request.
constexpr std::size_t kKeptHandles = 6;

}  // namespace

CallerTransfers::CallerTransfers(std::shared_ptr<TransferSettings> settings)
    : settings_(std::move(settings)), share_(CurlApi::curl_share_init()) {
  // Without a share, requests still run; each handle then has only its own caches.
  if (share_ == nullptr)
    return;
  CurlApi::curl_share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(this));
  CurlApi::curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lockShared);
  CurlApi::curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlockShared);
  CurlApi::curl_share_setopt(share_, CURLSHOPT_SHARE, long{CURL_LOCK_DATA_DNS});
  CurlApi::curl_share_setopt(share_, CURLSHOPT_SHARE, long{CURL_LOCK_DATA_SSL_SESSION});
}

// The handles go first, because libcurl refuses to clean up a share that a handle still uses.
CallerTransfers::~CallerTransfers() {
  // Every handle is idle by now: a running caller holds this object.
  for (CURL* easy : idle_)
    CurlApi::curl_easy_cleanup(easy);
  if (share_ != nullptr)
    CurlApi::curl_share_cleanup(share_);
}

void CallerTransfers::run(std::shared_ptr<NetRequest> accepted) {
  NetRequestInternal record(std::move(accepted));
  record.queueGone = &stopped_;
  NetRequest& request = *record.request;
  if (!stopped_.load())
    request.swapContentHost(false);
  for (;;) {
    if (stopped_.load()) {
      finishAborted(record);
      break;
    }
    if (!isLoopbackRequest(request) && !settings_->isNetworkAvailable()) {
      // False ends the request without an attempt; true leads to a wait and then a new round of
      // the loop.
      if (!failForWantOfNetwork(record))
        break;
      if (waitUnlessStopped(kOfflineRetryDelay))
        continue;
      finishAborted(record);
      break;
    }
    beginAttempt(record);
    CURL* easy = takeHandle();
    // Stays as the attempt's result when no handle could be had, so that case is recorded like a
    // failed transfer.
    CURLcode code = CURLE_FAILED_INIT;
    if (easy != nullptr) {
      record.transfer = easy;
      settings_->configure(easy, record);
      code = CurlApi::curl_easy_perform(easy);
    }
    recordAttemptEnd(record, code);
    // The handle may serve another caller as soon as it is back in the pool, so the record must
    // let go of it first.
    record.transfer = nullptr;
    keepHandle(easy);
    // libcurl uses header lists in place without copying them, so they are freed only once the
    // handle has been cleared.
    freeHeaderLists(record);
    // Ended by the queue's going: as the worker's shutdown ends its own, whatever the verdict.
    if (code == CURLE_ABORTED_BY_CALLBACK && stopped_.load()) {
      finishAborted(record);
      break;
    }
    if (!askForAnotherAttempt(record))
      break;
  }
  // Every way out of the loop comes here, so the completion is set exactly once; the local pointer
  // keeps the request alive during the call.
  std::shared_ptr<NetRequest> completed = std::move(record.request);
  completed->completion.set_value();
}

void CallerTransfers::stop() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the notification between
    // testing the flag and falling asleep.
    std::lock_guard<std::mutex> held(mutex_);
    stopped_.store(true);
  }
  stopping_.notify_all();
}

CURL* CallerTransfers::takeHandle() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (!idle_.empty()) {
      CURL* easy = idle_.back();
      idle_.pop_back();
      return easy;
    }
  }
  CURL* easy = CurlApi::curl_easy_init();
  // The share stays set through every reset.
  if (easy != nullptr && share_ != nullptr)
    CurlApi::curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<void*>(share_));
  return easy;
}

void CallerTransfers::keepHandle(CURL* easy) {
  if (easy == nullptr)
    return;
  clearForNextRequest(easy);
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (idle_.size() < kKeptHandles) {
      idle_.push_back(easy);
      return;
    }
  }
  // Done outside the lock, since closing connections can take time and other callers need the
  // pool.
  CurlApi::curl_easy_cleanup(easy);
}

bool CallerTransfers::waitUnlessStopped(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> held(mutex_);
  // wait_for returns the predicate's value: false after a full delay without a stop, which becomes
  // true here.
  return !stopping_.wait_for(held, delay, [this] { return stopped_.load(); });
}

// The kind of data is the index of the lock. The access mode is ignored, so readers exclude each
// other too.
void CallerTransfers::lockShared(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CallerTransfers*>(self)->sharedLocks_[data].lock();
}

void CallerTransfers::unlockShared(CURL*, curl_lock_data data, void* self) {
  static_cast<CallerTransfers*>(self)->sharedLocks_[data].unlock();
}

}  // namespace varnok::net

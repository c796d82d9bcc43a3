#pragma once

// The curl-backed private part of NetQueue; nothing outside common/src/net includes it.

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/src/net/NetRequest.h"
#include "common/src/net/NetTransfer.h"

namespace varnok::net {

class CallerTransfers;

// Runs the worker thread of one NetQueue. Handlers are never called while `mutex` is held, so
// a handler may queue another request on the same queue.
class NetQueuePrivate {
 public:
  enum class State : std::int32_t { Created = 0, Running = 1, Stopped = 2 };
  using Record = std::unique_ptr<NetRequestInternal>;

  NetQueuePrivate(std::string userAgent, std::function<bool()> networkCheck);
  ~NetQueuePrivate();  // shuts the worker down first
  NetQueuePrivate(const NetQueuePrivate&) = delete;
  NetQueuePrivate& operator=(const NetQueuePrivate&) = delete;

  // What callers that run their own requests share with this queue; stopped with it.
  std::shared_ptr<CallerTransfers> callerTransfers() const;

  // Accepts `record` (Running) or completes it at once as Aborted on this thread.
  void submit(Record record);
  void setCaFile(std::string caFile);
  // True on the worker thread itself (a handler is running).
  bool isWorkerThread() const;
  // True on the worker thread of any queue.
  static bool onAnyWorkerThread();
  // On the worker: asks it to stop and to delete this queue when it has ended, and detaches it.
  // The caller gives up ownership.
  void stopFromWorker();
  // Waits until no worker stopped through stopFromWorker is still running.
  static bool waitForDetachedWorkers(std::chrono::milliseconds timeout);
  void setDnsOverHttpsUrl(std::string url);

 private:
  void thread_fn();
  void startWaiting();
  void requeueDeferred();
  // Waits until a request is waiting or due, or a stop is requested.
  void waitForWork(std::unique_lock<std::mutex>& held);
  bool startTransfer(NetRequestInternal* record);
  void failWithoutNetwork(Record record);
  void handleMessage(CURLM* multiHandle, CURLMsg* message);
  // Turns the attempt's result into the request's outcome and asks the handler for a verdict.
  void finishAttempt(NetRequestInternal* record, CURLcode code);
  void abortRequest(Record record);
  void shutdownWorker();
  void shutdown();
  // Takes the record's easy handle out of the multi handle and keeps it for another attempt
  // (cleared), and frees the header lists.
  void releaseTransfer(NetRequestInternal* record);
  CURL* takeHandle();
  Record takeActive(NetRequestInternal* record);
  static void complete(Record record);

  std::mutex mutex;
  std::thread worker;
  // Made by the constructor, destroyed by the worker while holding mutex; enqueue() wakes it
  // under mutex.
  CURLM* multi = nullptr;
  State state = State::Created;  // Guarded by mutex.
  bool stopRequested = false;    // Guarded by mutex.
  bool deleteWhenStopped = false;  // the owner is gone; Guarded by mutex.
  // Set while the worker waits on its transfers' sockets (curl_multi_poll), where only
  // curl_multi_wakeup reaches it; it may stay set a little after. Guarded by mutex.
  bool pollingSockets = false;
  // A wake-up was sent to the worker on its sockets since it last looked at `pending`: more
  // requests need none. Guarded by mutex.
  bool wakeupSent = false;
  std::deque<Record> pending;    // enters at the front, taken from the back; Guarded by mutex.
  std::vector<Record> active;    // Guarded by mutex.
  std::condition_variable wakeup;
  const std::size_t maxActive = 6;
  const std::shared_ptr<TransferSettings> settings;
  const std::shared_ptr<CallerTransfers> callers;
  std::deque<Record> deferred;  // worker only: no network, handler asked to retry
  // Easy handles of ended attempts, cleared, for the next ones to start without making and
  // freeing a handle each; worker only, at most maxActive.
  std::vector<CURL*> idleHandles;
};

}  // namespace varnok::net

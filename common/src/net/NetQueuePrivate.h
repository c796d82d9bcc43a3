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

#include "common/src/net/CachedCheck.h"
#include "common/src/net/NetRequest.h"

namespace varnok::net {

class NetQueuePrivate;

// The queue's record of one accepted request, owned by the queue until the request completes.
struct NetRequestInternal {
  explicit NetRequestInternal(std::shared_ptr<NetRequest> accepted);

  std::shared_ptr<NetRequest> request;  // keeps the request alive until it completes
  NetQueuePrivate* queue = nullptr;
  std::uint64_t readPosition = 0;  // next byte of the body to upload
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* transfer = nullptr;          // the current attempt's easy handle
  curl_slist* headerList = nullptr;  // the current attempt's request header lines
  // The describing ones among them, sent instead once a redirect leaves the request's origin.
  curl_slist* describingHeaderList = nullptr;
  std::string origin;             // of the current attempt's address
  bool redirectResponse = false;  // the response being read is a redirect
  bool credentialsDropped = false;
  // A request deferred for want of network is not tried again before this time.
  std::chrono::steady_clock::time_point notBefore{};
};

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

  // The network check's answer, cached; worker only.
  bool isNetworkAvailable();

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
  CURL* makeTransferHandle(NetRequestInternal* record);
  void handleMessage(CURLM* multiHandle, CURLMsg* message);
  // Turns the attempt's result into the request's outcome and asks the handler for a verdict.
  void finishAttempt(NetRequestInternal* record, CURLcode code);
  void abortRequest(Record record);
  void shutdownWorker();
  void shutdown();
  void releaseTransfer(NetRequestInternal* record);
  Record takeActive(NetRequestInternal* record);
  static void complete(Record record);
  static std::string nameOf(const NetRequest& request);

  static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* record);
  static std::size_t readCallback(char* buffer, std::size_t size, std::size_t count, void* record);
  static int seekCallback(void* record, curl_off_t offset, int origin);
  static std::size_t headerCallback(char* text, std::size_t size, std::size_t count, void* record);
  static void dropCredentialsLeavingOrigin(NetRequestInternal* record, std::string_view location);
  static int progressCallback(void* record,
                              curl_off_t downloadTotal,
                              curl_off_t downloadDone,
                              curl_off_t uploadTotal,
                              curl_off_t uploadDone);

  std::mutex mutex;
  std::thread worker;
  // Made and destroyed by the worker while holding mutex; enqueue() wakes it under mutex.
  CURLM* multi = nullptr;
  State state = State::Created;  // Guarded by mutex.
  bool stopRequested = false;    // Guarded by mutex.
  bool workerReady = false;      // Guarded by mutex.
  bool deleteWhenStopped = false;  // the owner is gone; Guarded by mutex.
  // Set while the worker waits on its transfers' sockets (curl_multi_poll), where only
  // curl_multi_wakeup reaches it; it may stay set a little after. Guarded by mutex.
  bool pollingSockets = false;
  std::deque<Record> pending;    // enters at the front, taken from the back; Guarded by mutex.
  std::vector<Record> active;    // Guarded by mutex.
  std::condition_variable wakeup;
  const std::size_t maxActive = 6;
  const std::string userAgent;
  std::string caFile;           // Guarded by mutex.
  std::string dnsOverHttpsUrl;  // Guarded by mutex.
  const std::function<bool()> checkNetwork;
  CachedCheck networkCheck;     // worker only
  std::deque<Record> deferred;  // worker only: no network, handler asked to retry
};

}  // namespace varnok::net

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/src/net/NetRequest.h"

namespace varnok::net {

class NetQueuePrivate;

// The system's HTTP client over libcurl (through CurlApi, which start-up loads first).
// One worker thread per queue runs up to six transfers at once, asks its network check before
// starting requests (not for loopback addresses, which need no network), fills each request's
// `error`, asks its handler for a verdict (retrying on request) and completes the request's
// future exactly once.
// Owned by whoever makes it (start-up makes the main queue and shares it); enqueue() and
// perform() are callable from any thread. Destroying the queue completes every waiting and
// running request as Aborted and joins the worker (a request its caller runs ends as Aborted on
// that caller's thread). Destroyed on its own worker (a handler dropped the last
// owner), it cannot wait for itself: it logs a Warning, and the worker ends the requests and
// itself once the handler returns.
class NetQueue {
 public:
  // Whether the machine has a network; called on the worker or on a thread that runs its own
  // request (one call at a time), its answer kept for 30 seconds.
  using NetworkCheck = std::function<bool()>;

  NetQueue();  // user agent "QuillmereLauncher/1.0"
  // `networkCheck` defaults to the system's (systemNetworkAlive).
  explicit NetQueue(std::string userAgent, NetworkCheck networkCheck = {});
  ~NetQueue();
  NetQueue(const NetQueue&) = delete;
  NetQueue& operator=(const NetQueue&) = delete;

  // The outcome arrives through the request. A queue that has stopped completes the request
  // at once as Aborted, calling its handler's finalize() on this thread.
  void enqueue(std::shared_ptr<NetRequest> request);

  // Runs `request` to its completion on the calling thread, as the worker would run it (its
  // handler is called on this thread), and returns when its future is ready: a caller that
  // waits for its answer anyway pays no hand-off to the worker and back, and each calling
  // thread reuses its connections. The queue is not held meanwhile: destroying it ends the
  // transfer as Aborted, and a queue that has stopped completes the request at once as
  // Aborted. False when the queue no longer exists: nothing was sent and the request is as it
  // was. On a worker thread it would hold up that worker's other transfers.
  static bool perform(const std::weak_ptr<NetQueue>& queue, std::shared_ptr<NetRequest> request);

  // True on the worker thread of any queue, where the handlers of the requests it runs are
  // called: code that waits for an enqueued request must not run there, since the worker could
  // never complete it.
  static bool isWorkerThread();

  // Forwards to NetRequest::setPreferLanyteHosts.
  static void setPreferLanyteHosts(bool value);

  // Trusts the certificates in `caFile` (PEM) instead of the system's store, for the
  // requests started after the call.
  void setCaFileForTesting(std::string caFile);
  // Resolves host names through this DNS-over-HTTPS address instead of the system resolver.
  void setDnsOverHttpsUrlForTesting(std::string url);
  // Waits until every worker left to end by itself (its queue was destroyed on it) has ended;
  // false when that took longer than `timeout`.
  static bool waitForDetachedWorkersForTesting(std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<NetQueuePrivate> d_;
};

}  // namespace varnok::net

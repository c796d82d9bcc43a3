/*
 * The public face of the queue, which hands its work to a private part. Queued requests go there
 * wrapped in an internal record, while perform() runs a request on the calling thread.
 */
#include "common/src/net/NetQueue.h"

#include "common/src/logging/LogStatements.h"
#include "common/src/net/CallerTransfers.h"
#include "common/src/net/NetQueuePrivate.h"
#include "common/src/net/NetworkInterfaces.h"

namespace varnok::net {

NetQueue::NetQueue() : NetQueue("QuillmereLauncher/1.0") {}

// An empty check is replaced by the system's own network test.
NetQueue::NetQueue(std::string userAgent, NetworkCheck networkCheck)
    : d_(std::make_unique<NetQueuePrivate>(
          std::move(userAgent),
          networkCheck ? std::move(networkCheck) : &systemNetworkAlive)) {}

NetQueue::~NetQueue() {
  // A thread cannot join itself, so on the worker the private part is released before the
  // unique_ptr would destroy it.
  if (d_->isWorkerThread()) {
    QUILL_LOG(Warning)
        << "NetQueue: Destroyed on its own worker thread; the worker ends by itself.";
    d_.release()->stopFromWorker();  // the worker deletes it when it ends
  }
}

void NetQueue::enqueue(std::shared_ptr<NetRequest> request) {
  d_->submit(std::make_unique<NetRequestInternal>(std::move(request)));
}

bool NetQueue::perform(const std::weak_ptr<NetQueue>& queue, std::shared_ptr<NetRequest> request) {
  std::shared_ptr<CallerTransfers> callers;
  // The queue is held only while its callers' object is fetched, so a long transfer does not keep
  // the queue alive.
  if (const std::shared_ptr<NetQueue> locked = queue.lock())
    callers = locked->d_->callerTransfers();
  // False tells the caller that the request was not run.
  if (!callers)
    return false;
  callers->run(std::move(request));
  return true;
}

bool NetQueue::waitForDetachedWorkersForTesting(std::chrono::milliseconds timeout) {
  return NetQueuePrivate::waitForDetachedWorkers(timeout);
}

bool NetQueue::isWorkerThread() {
  return NetQueuePrivate::onAnyWorkerThread();
}

void NetQueue::setPreferLanyteHosts(bool value) {
  NetRequest::setPreferLanyteHosts(value);
}

void NetQueue::setCaFileForTesting(std::string caFile) {
  d_->setCaFile(std::move(caFile));
}

void NetQueue::setDnsOverHttpsUrlForTesting(std::string url) {
  d_->setDnsOverHttpsUrl(std::move(url));
}

}  // namespace varnok::net

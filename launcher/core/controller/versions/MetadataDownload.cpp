/*
 * Turns a queued transfer into a blocking call: downloadMetadata enqueues a request and waits on
 * its future, while SaveToString::finalize decides after each attempt whether to try again.
 */
#include "launcher/core/controller/versions/MetadataDownload.h"

#include <utility>

#include "common/src/net/NetRequest.h"

namespace controller::quillmere_java {

SaveToString::FinishAction SaveToString::finalize(varnok::net::NetRequest* request) {
  if (request->error.result == varnok::net::NetResult::Success)
    return FinishAction::finalized;
  if (request->error.result == varnok::net::NetResult::Aborted || retriesLeft_ <= 0)
    return FinishAction::failed;
  // With 3 retries a transfer that keeps failing runs four times: the count falls to 0 over three
  // failures, and the fourth ends it.
  --retriesLeft_;
  return FinishAction::retry;
}

MetadataDownload downloadMetadata(const std::weak_ptr<varnok::net::NetQueue>& queue,
                                  const std::string& url, std::int32_t timeoutMs,
                                  std::size_t maxBytes) {
  const std::shared_ptr<varnok::net::NetQueue> netQueue = queue.lock();
  if (!netQueue)
    return {MetadataDownload::Outcome::NoQueue, {}};
  auto handler = std::make_shared<SaveToString>(3);
  auto request = std::make_shared<varnok::net::NetRequest>(url);
  request->headers["Charset"] = "utf-8";
  request->setContentType("text/plain");
  request->timeoutMs = timeoutMs;
  request->maxBodyBytes = maxBytes;
  request->setHandler(handler);
  std::future<void> done = request->getFuture();
  netQueue->enqueue(request);
  // Must not be reached on the queue's worker, which would wait for itself. The result and the
  // buffer are read only after this.
  done.wait();
  if (request->error.result != varnok::net::NetResult::Success)
    return {MetadataDownload::Outcome::Failed, {}};
  return {MetadataDownload::Outcome::Downloaded, std::move(handler->buffer)};
}

}  // namespace controller::quillmere_java

/*
 * Turns the queue's asynchronous transfer into a blocking call that collects the response in
 * memory.
 */
#include "launcher/core/game/starter/FetchDocument.h"

#include "common/src/logging/LogStatements.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"

namespace quillmere_java {

bool fetchText(const std::weak_ptr<varnok::net::NetQueue>& queue, const std::string& url,
               std::string& body) {
  auto request = std::make_shared<varnok::net::NetRequest>(url);
  auto handler = std::make_shared<varnok::net::DownloadToStringBufferHandler>();
  request->setHandler(handler);
  // The locked pointer keeps the queue alive until this function returns, the wait included.
  const auto shared = queue.lock();
  if (!shared) {
    QUILL_LOG_REPORT(Error) << "NetQueue object is no longer available";
    return false;
  }
  std::future<void> done = request->getFuture();
  shared->enqueue(request);
  // Blocks the calling thread with no time limit until the request's future is ready.
  done.wait();
  if (request->error.result != varnok::net::NetResult::Success) {
    QUILL_LOG_REPORT(Error) << "Could not download data.";
    return false;
  }
  // The caller's string is written only on success.
  body = std::move(handler->buffer);
  return true;
}

}  // namespace quillmere_java

/*
 * Sets up, sends and judges the requests of the service clients. The calling thread decides how a
 * request travels: performed on the spot off a worker, queued on one. The time-out is the only
 * state that changes, and it is read when a request is made.
 */
#include "launcher/core/io/servicerequests/ServiceRequests.h"

#include <json/writer.h>

#include <atomic>

#include "common/src/net/NetQueue.h"

namespace io::servicerequests {
namespace {

std::atomic<std::int64_t> requestTimeoutMs{kRequestTimeout.count()};

// Built on the first call, which C++ makes thread-safe for a local static, and only read
// afterwards. The empty indentation removes line breaks and blanks.
const Json::StreamWriterBuilder& compactWriter() {
  static const Json::StreamWriterBuilder writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return builder;
  }();
  return writer;
}

}  // namespace

std::shared_ptr<varnok::net::NetRequest> makeServiceRequest(std::string url,
                                                            varnok::net::NetRequest::Method method) {
  auto request = std::make_shared<varnok::net::NetRequest>(std::move(url));
  request->method = method;
  // Copied into the request, so a later change does not touch requests already made.
  request->timeoutMs = static_cast<std::int32_t>(requestTimeoutMs.load());
  request->measureTime = true;
  return request;
}

bool sendServiceRequest(const std::weak_ptr<varnok::net::NetQueue>& queue,
                        const std::shared_ptr<varnok::net::NetRequest>& request) {
  if (!varnok::net::NetQueue::isWorkerThread())
    return varnok::net::NetQueue::perform(queue, request);
  // The locked pointer keeps the queue alive until the request has been handed over.
  const auto locked = queue.lock();
  if (!locked)
    return false;
  locked->enqueue(request);
  return true;
}

bool answeredWithSuccess(const varnok::net::NetRequest& request) {
  // Both tests are needed: a completed transfer may carry a 302, and one that broke off may
  // already have a status of 200.
  return request.error.result == varnok::net::NetResult::Success && request.error.status >= 200 &&
         request.error.status < 300;
}

std::string compactJson(const Json::Value& value) {
  return Json::writeString(compactWriter(), value);
}

std::string bodySize(const std::string& body) {
  return std::to_string(body.size()) + " bytes";
}

std::chrono::milliseconds setRequestTimeoutForTesting(std::chrono::milliseconds timeout) {
  return std::chrono::milliseconds(requestTimeoutMs.exchange(timeout.count()));
}

}  // namespace io::servicerequests

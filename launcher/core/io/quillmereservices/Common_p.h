#pragma once

// The request machinery that every game-services call shares: the response handler, the reading
// of bodies, the classification of failures and their log lines. Private to the sources that
// send game-services requests.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/reflection/TypeInfo.h"
#include "launcher/core/io/quillmereservices/ApiResponse.h"
#include "launcher/core/io/quillmereservices/Messages.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"

namespace io::quillmereservices {

class QuillmereServicesApi;

// "GET", "POST", "PUT", "DELETE"; "UNKNOWN" for any other value.
const char* methodName(varnok::net::NetRequest::Method method);

// Reads `body` into the object at `message` (described by `type`): true when it was read
// without an error. Unknown members are one Warning each; any other error is logged with its
// path, and "Failed to parse json: " is reported with the address, status, body size and the
// error paths, never the body, which may hold tokens.
bool deserializeInto(const reflection::TypeInfo& type,
                     void* message,
                     const std::string& body,
                     const varnok::net::NetRequest& request);

template <class Message>
bool deserializeResponse(Message& message,
                         const std::string& body,
                         const varnok::net::NetRequest& request) {
  return deserializeInto(reflection::typeInfo<Message>(), &message, body, request);
}

// The error of a request that did not succeed, with its log lines.
ServiceError classifyFailure(const varnok::net::NetRequest& request, const std::string& body);

// The Error breadcrumb of a success status whose body could not be read.
void logUnreadableBody(const varnok::net::NetRequest& request, const std::string& body);

// What every call without a network queue logs.
void logNoNetQueue();

// The onError of the client's calls: a Debug line only.
void logServiceError(ServiceError error);

// The handler of one game-services request: collects the body, reads it into Response when the
// service answered 2xx and hands `convert`'s Result to the promise; otherwise classifies the
// failure. The promise is fulfilled exactly once, by finalize() or setError(); `onError` runs
// once after a failure was delivered and never after a success. Never asks for a retry, so no
// request is sent twice. Runs on the network queue's worker thread.
template <class Response, class Result>
class RequestHandler : public varnok::net::DownloadToStringBufferHandler {
 public:
  using ResultType = Result;
  using Convert = std::function<Result(Response&&, const varnok::net::NetRequest&)>;
  using OnError = std::function<void(ServiceError)>;

  explicit RequestHandler(Convert convertWith = {}, OnError onErrorWith = logServiceError)
      : convert(std::move(convertWith)), onError(std::move(onErrorWith)) {}

  std::future<ApiResponse<Result>> getFuture() { return promise_.get_future(); }

  FinishAction finalize(varnok::net::NetRequest* request) override {
    if (!servicerequests::answeredWithSuccess(*request)) {
      fail(checkResponse(*request));
      return FinishAction::failed;
    }
    Response message;
    if (!deserializeResponse(message, buffer, *request)) {
      logUnreadableBody(*request, buffer);
      fail(ServiceError::DeserializationFailed);
      return FinishAction::failed;
    }
    promise_.set_value(ApiResponse<Result>::success(convert(std::move(message), *request)));
    return FinishAction::finalized;
  }

  ServiceError checkResponse(const varnok::net::NetRequest& request) const {
    return classifyFailure(request, buffer);
  }

  void setError(ServiceError error) { promise_.set_value(ApiResponse<Result>::failure(error)); }

  Convert convert;
  OnError onError;

 private:
  void fail(ServiceError error) {
    setError(error);
    if (onError)
      onError(error);
  }

  std::promise<ApiResponse<Result>> promise_;
};

// The handler of the calls that answer the whole profile: its conversion counts one successful
// "profile" transfer in the client's statistics while the client exists.
class ProfileRequestHandler : public RequestHandler<QuillmereProfile, QuillmereProfile> {
 public:
  ProfileRequestHandler();

  void setServicesApi(const std::shared_ptr<QuillmereServicesApi>& api) { servicesApi_ = api; }

 private:
  std::weak_ptr<QuillmereServicesApi> servicesApi_;
};

// Sends `request`, with `handler` attached, through the queue (servicerequests::
// sendServiceRequest: off a worker it has been answered on return) and returns the handler's
// future; a queue that is gone gives NotSent at once and sends nothing.
template <class Handler>
auto sendRequest(const std::weak_ptr<varnok::net::NetQueue>& queue,
                 const std::shared_ptr<varnok::net::NetRequest>& request,
                 const std::shared_ptr<Handler>& handler) {
  request->setHandler(handler);
  auto future = handler->getFuture();
  if (!servicerequests::sendServiceRequest(queue, request)) {
    logNoNetQueue();
    return makeReadyResponse(ApiResponse<typename Handler::ResultType>::failure(ServiceError::NotSent));
  }
  return future;
}

}  // namespace io::quillmereservices

/*
 * Builds, sends and settles the two HTTP calls of community voting. Each public call makes its
 * request with makeVotingRequest, attaches a handler that owns a promise, takes the handler's
 * future and hands the request to the queue; the handler's finalize later fulfils the promise from
 * the outcome of the transfer. A read turns the buffered body into votes through
 * parseCommunityVotesResponse, while a cast is judged by its status alone. When the request cannot
 * be sent, the handler's future is dropped and an already fulfilled one is returned, so the caller
 * receives that failure as a ServiceError value.
 */
#include "launcher/core/io/franchiseservices/CommunityVotes.h"

#include "common/src/logging/DeserializationErrors.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/text/FormEncoding.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"

namespace io::franchiseservices {
namespace {

using varnok::net::NetRequest;

// Shared by the read and the cast, so both reach the same address with the same header rules. The
// path is appended as it is, so `votingUri` must come without a trailing slash. Encoding keeps the
// event id one segment: "a/b" goes out as "a%2Fb" and cannot change the path.
std::shared_ptr<NetRequest> makeVotingRequest(const std::string& authorization,
                                              const std::string& eventId,
                                              const std::string& votingUri,
                                              NetRequest::Method method) {
  auto request = servicerequests::makeServiceRequest(
      votingUri + "/api/v1.0/voting/" + varnok::text::formEncode(eventId), method);
  request->setContentType("application/json");
  request->headers["Authorization"] = authorization;
  // The header is a secret: it must not follow a redirect with the body.
  request->followRedirects = false;
  return request;
}

// The future keeps the shared state alive after the local promise is destroyed, so get() on it
// returns at once.
template <class T>
std::future<T> readyFuture(T value) {
  std::promise<T> promise;
  promise.set_value(std::move(value));
  return promise.get_future();
}

}  // namespace

CommunityVotesResponse CommunityVotesResponse::unusable() {
  return failed(ServiceError::InvalidVotesResponse);
}

// Leaves the votes empty. With ServiceError::None it means a successful read that found no votes,
// which is how finalize answers a 404.
CommunityVotesResponse CommunityVotesResponse::failed(ServiceError error) {
  CommunityVotesResponse response;
  response.error = error;
  return response;
}

std::future<CommunityVotesResponse> getCommunityVotes(
    const std::string& authorization, const std::string& eventId, const std::string& votingUri,
    const std::weak_ptr<varnok::net::NetQueue>& queue) {
  auto request = makeVotingRequest(authorization, eventId, votingUri, NetRequest::Method::Get);
  auto handler = std::make_shared<CommunityVotesResponseHandler>();
  request->setHandler(handler);
  auto future = handler->getFuture();
  if (!servicerequests::sendServiceRequest(queue, request)) {
    QUILL_LOG_BREADCRUMB(Error, network) << "Unable to access QuillmereServices, no available NetQueue";
    // A fresh future, because the handler's promise may be destroyed unfulfilled here, and get()
    // on its future would then throw broken_promise.
    return readyFuture(CommunityVotesResponse::failed(ServiceError::NoNetQueue));
  }
  return future;
}

std::future<ServiceError> castCommunityVote(const std::string& authorization,
                                            const std::string& eventId,
                                            const std::vector<std::string>& votes,
                                            const std::string& votingUri,
                                            const std::weak_ptr<varnok::net::NetQueue>& queue) {
  auto request = makeVotingRequest(authorization, eventId, votingUri, NetRequest::Method::Post);
  CommunityVotes body;
  body.votes = votes;
  // The body must be in place before the request is sent. Votes "a" and "b" become
  // {"votes":["a","b"]}.
  request->body = servicerequests::compactJson(reflection::toJson(body));
  auto handler = std::make_shared<SuccessHandler>();
  request->setHandler(handler);
  auto future = handler->getFuture();
  if (!servicerequests::sendServiceRequest(queue, request)) {
    QUILL_LOG_BREADCRUMB(Error, network) << "Unable to access QuillmereServices, no available Netqueue";
    return readyFuture(ServiceError::NoNetQueue);
  }
  return future;
}

CommunityVotesResponse parseCommunityVotesResponse(const std::string& body) {
  reflection::JsonErrors errors([] { return std::string("franchiseservices::get_vote_response"); });
  const Json::Value root = reflection::parseJson(body.data(), body.size(), errors);
  if (!reportDeserializationErrors(errors, "FranchiseVoteResponse"))
    return CommunityVotesResponse::unusable();
  // A root that is not an object has no "result" to read.
  if (!root.isObject() || !root.isMember("result") || !root["result"].isArray())
    return CommunityVotesResponse::unusable();
  CommunityVotesResponse response;
  // All or nothing: ["a",3] is unusable as a whole because of the 3, while an empty array is a
  // valid answer without votes.
  for (const Json::Value& vote : root["result"]) {
    if (!vote.isString())
      return CommunityVotesResponse::unusable();
    response.votes.push_back(vote.asString());
  }
  // A new response starts as InvalidVotesResponse, so the error is cleared only after the last
  // element has passed.
  response.error = ServiceError::None;
  return response;
}

CommunityVotesResponseHandler::~CommunityVotesResponseHandler() = default;

// Exactly one branch fulfils the promise; a second set_value would throw.
varnok::net::NetHandler::FinishAction CommunityVotesResponseHandler::finalize(NetRequest* request) {
  const bool succeeded = servicerequests::answeredWithSuccess(*request);
  if (succeeded) {
    promise_.set_value(parseCommunityVotesResponse(buffer));
  } else if (request->error.status == 404) {
    promise_.set_value(CommunityVotesResponse::failed(ServiceError::None));
  } else if (request->error.status == 401) {
    promise_.set_value(CommunityVotesResponse::failed(ServiceError::Unauthorized));
  } else {
    QUILL_LOG(Warning) << "GetCommunityVote request failed with http code " << request->error.status
                       << " - " << request->error.message;
    promise_.set_value(CommunityVotesResponse::failed(ServiceError::RequestFailed));
  }
  // Follows the HTTP outcome, not the caller's result: a 404 gives the caller None yet counts as
  // failed here, and a 2xx with an unusable body counts as finalized.
  return succeeded ? FinishAction::finalized : FinishAction::failed;
}

SuccessHandler::~SuccessHandler() = default;

varnok::net::NetHandler::FinishAction SuccessHandler::finalize(NetRequest* request) {
  // A redirect not followed completes the transfer, but the vote was not cast.
  const bool succeeded = servicerequests::answeredWithSuccess(*request);
  // No body is read, so a 2xx is all the proof of a cast that the caller gets.
  if (succeeded)
    promise_.set_value(ServiceError::None);
  else
    promise_.set_value(request->error.status == 401 ? ServiceError::Unauthorized
                                                    : ServiceError::RequestFailed);
  return succeeded ? FinishAction::finalized : FinishAction::failed;
}

}  // namespace io::franchiseservices

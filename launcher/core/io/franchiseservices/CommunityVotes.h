#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/io/franchiseservices/FranchiseSession.h"

namespace varnok::net {
class NetQueue;
}

// The franchise voting service: the player's votes for one community-vote event, read and cast
// at <voting URI>/api/v1.0/voting/<event id, percent-encoded as one segment>. Both calls send
// the franchise session's authorization header unchanged. Off a network queue's worker they
// run their transfer on the calling thread and their futures are ready on return; called on a
// worker they return at once and the futures become ready there (a waiter must not be that
// worker). Ready on return with NoNetQueue when the queue is gone. Nothing is retried or thrown.
namespace io::franchiseservices {

struct CommunityVotesResponse {
  std::vector<std::string> votes;  // in the order of the answer
  ServiceError error = ServiceError::InvalidVotesResponse;

  // No votes and InvalidVotesResponse.
  static CommunityVotesResponse unusable();
  static CommunityVotesResponse failed(ServiceError error);
};

// The body of a cast. "geo" is never set, so the body is always {"votes":[…]}.
struct CommunityVotes : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(CommunityVotes);
  std::vector<std::string> votes;
  QUILL_FIELD(votes);
  std::optional<std::string> geo;
  QUILL_FIELD(geo);
};

// GET: the votes of a 2xx answer; 404 counts as none, without a log line; 401 is Unauthorized,
// any other status (a redirect included) RequestFailed.
std::future<CommunityVotesResponse> getCommunityVotes(const std::string& authorization,
                                                      const std::string& eventId,
                                                      const std::string& votingUri,
                                                      const std::weak_ptr<varnok::net::NetQueue>& queue);

// POST {"votes":[…]} (compact); None when the service answered 2xx, Unauthorized for 401,
// RequestFailed otherwise (a redirect included: it is not followed, and the vote was not cast).
std::future<ServiceError> castCommunityVote(const std::string& authorization,
                                            const std::string& eventId,
                                            const std::vector<std::string>& votes,
                                            const std::string& votingUri,
                                            const std::weak_ptr<varnok::net::NetQueue>& queue);

// Reads {"result":["a",…]}. Anything else (no JSON, a root that is not an object, no array
// "result", an element that is not a string) is unusable; the votes read so far are dropped.
CommunityVotesResponse parseCommunityVotesResponse(const std::string& body);

// Settles one read.
class CommunityVotesResponseHandler : public varnok::net::DownloadToStringBufferHandler {
 public:
  ~CommunityVotesResponseHandler() override;

  std::future<CommunityVotesResponse> getFuture() { return promise_.get_future(); }
  FinishAction finalize(varnok::net::NetRequest* request) override;

 private:
  std::promise<CommunityVotesResponse> promise_;
};

// Settles one cast; the body is not kept.
class SuccessHandler : public varnok::net::NetHandler {
 public:
  ~SuccessHandler() override;

  std::future<ServiceError> getFuture() { return promise_.get_future(); }
  FinishAction finalize(varnok::net::NetRequest* request) override;

 private:
  std::promise<ServiceError> promise_;
};

}  // namespace io::franchiseservices

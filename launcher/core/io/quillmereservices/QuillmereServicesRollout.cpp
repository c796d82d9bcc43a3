// The rollout questions, which wait on the calling thread.

#include <cassert>
#include <string>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/io/quillmereservices/Common_p.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"

namespace io::quillmereservices {
namespace {

using varnok::net::NetRequest;

// The default false never passes for an answer: getRollout returns no value when the text cannot
// be read.
struct RolloutResult : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(RolloutResult);
  std::string feature;  // read, not compared
  QUILL_FIELD(feature);
  bool rollout = false;
  QUILL_FIELD(rollout);
};

}  // namespace

// Has three outcomes: true, false, and no value when the question was not answered. It bypasses
// sendWithToken, so a 401 is not followed by a renewal and simply gives no value.
std::optional<bool> QuillmereServicesApi::getRollout(const std::string& accessToken,
                                                     const std::string& feature) {
  // The worker would wait for its own request and never finish it.
  assert(!varnok::net::NetQueue::isWorkerThread() && "rollout query on a network queue worker");
  // Repeats the assertion's test because assert is compiled out when NDEBUG is defined.
  if (varnok::net::NetQueue::isWorkerThread()) {
    QUILL_LOG_BREADCRUMB(Error, quillmereservices)
        << "Rollout query for " << feature << " refused on a network queue's worker thread";
    return std::nullopt;
  }
  auto request = newRequest("/rollout/v1/" + feature, NetRequest::Method::Get, accessToken);
  auto handler = std::make_shared<varnok::net::DownloadToStringBufferHandler>();
  // The handler and the future are both in place before the send, because the transfer runs inside
  // that call.
  request->setHandler(handler);
  std::future<void> done = request->getFuture();
  // Run on this thread, which does not hold the queue meanwhile: its owner may still release
  // it, which ends the request.
  if (!servicerequests::sendServiceRequest(netQueue_, request)) {
    logNoNetQueue();
    return std::nullopt;
  }
  // Returns at once after a transfer on this thread. wait() is used rather than get(), which would
  // rethrow an exception stored in the future; the outcome is read from the request below.
  done.wait();
  // A reference into the handler, valid because `handler` is held until the function returns.
  const std::string& body = handler->buffer;
  // Redirects are not followed, so a 302 ends here as no value, as does a transfer that failed.
  if (!servicerequests::answeredWithSuccess(*request)) {
    QUILL_LOG(Debug) << "Error " << request->error.status << " from " << feature << ": '" << body
                     << "'";
    return std::nullopt;
  }
  RolloutResult answer;
  // Unreadable text gives no value instead of false, so a broken answer is not taken for "not
  // rolled out".
  if (!deserializeResponse(answer, body, *request)) {
    QUILL_LOG(Debug) << "Response from " << feature << " could not be parsed: '" << body << "'";
    return std::nullopt;
  }
  QUILL_LOG(Debug) << "Response from " << feature << " is '" << (answer.rollout ? 1 : 0) << "'";
  return answer.rollout;
}

// The log line shows 0 both for false and for no value; only the returned optional tells them
// apart, so callers must check it.
std::optional<bool> QuillmereServicesApi::isEligibleForMigration(const std::string& accessToken) {
  const std::optional<bool> answer = getRollout(accessToken, "msamigration");
  QUILL_LOG(Debug) << "QuillmereServicesApi::isEligibleForMigration: " << (answer.value_or(false) ? 1 : 0);
  return answer;
}

// Logs in the same way as isEligibleForMigration: 0 may also mean that no answer came.
std::optional<bool> QuillmereServicesApi::isInForcedMigration(const std::string& accessToken) {
  const std::optional<bool> answer = getRollout(accessToken, "msamigrationforced");
  QUILL_LOG(Debug) << "QuillmereServicesApi::isInForcedMigration: " << (answer.value_or(false) ? 1 : 0);
  return answer;
}

}  // namespace io::quillmereservices

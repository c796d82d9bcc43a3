/*
 * Builds a JSON body for an account call, posts it through the network queue while the calling
 * thread waits, and maps the finished exchange to one RequestResult. The request functions differ
 * in path, in record and in whether the answer is read: userRequest parses it into the caller's
 * User, tokenRequest looks at the outcome alone. Both wait in post and end in
 * resultFromNetResponse, where a telling HTTP status outranks the transport result. The time-out
 * is the one piece of mutable state that calls share.
 */
#include "launcher/core/controller/account/EndpointAPI.h"

#include <json/writer.h>

#include <atomic>

#include "common/src/build/BuildInfo.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonReadErrors.h"

namespace endpoint {
namespace {

using varnok::net::DownloadToStringBufferHandler;
using varnok::net::NetQueue;
using varnok::net::NetRequest;
using varnok::net::NetResult;

// An answer is a few kilobytes; anything far larger is not the server's.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// Atomic because requests are built on whichever thread calls. It is loaded once per request, so a
// change reaches requests built later and not those already queued.
std::atomic<std::int32_t> requestTimeoutMs{20000};

// Works for any reflected record. The text holds a password or tokens, so it goes into the request
// and into no log.
template <class Record>
std::string bodyText(const Record& record) {
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, reflection::toJson(record));
}

// What is kept of a request once it has ended: its outcome and the answer text, both independent
// of the request and its handler.
struct Exchange {
  varnok::net::NetError response;
  std::string body;
};

// Sends one request and waits for it; nothing when the queue is gone.
std::optional<Exchange> post(const std::weak_ptr<NetQueue>& netQueue,
                             bool production,
                             const char* path,
                             std::string body) {
  // The shared pointer is held until the function returns, so the queue stays alive during the
  // wait even when its owner lets go of it.
  const std::shared_ptr<NetQueue> queue = netQueue.lock();
  if (!queue) {
    QUILL_LOG(Error) << "Unable to use endpoiint, no available Netqueue";
    return std::nullopt;
  }
  const std::shared_ptr<NetRequest> request =
      makeJsonPostRequest(baseUrl(production) + path, std::move(body));
  // Taken before the request is queued, while no other thread can be working on it yet.
  std::future<void> done = request->getFuture();
  queue->enqueue(request);
  // This wait has no limit of its own and relies on the request's time-out to end it. Calling from
  // the thread that has to complete the request would block for good.
  done.wait();
  // The cast is unchecked. It holds because makeJsonPostRequest installs exactly this handler
  // type; another handler there needs a change here too.
  const auto handler = std::static_pointer_cast<DownloadToStringBufferHandler>(request->getHandler());
  return Exchange{request->error, std::move(handler->buffer)};
}

// Authenticate and refresh: the answer is read into `out` after a successful exchange.
RequestResult userRequest(const std::weak_ptr<NetQueue>& netQueue,
                          bool production,
                          const char* path,
                          const char* name,
                          std::string body,
                          User& out) {
  const std::optional<Exchange> exchange = post(netQueue, production, path, std::move(body));
  if (!exchange)
    return RequestResult::Offline;
  // A redirect that was not followed has no answer to read.
  if (exchange->response.result == NetResult::Success && exchange->response.status < 300) {
    QUILL_LOG(Debug) << name << ": ";
    // A 200 whose body does not read as a User ends as InvalidResponse and not as Success. `out`
    // may be partly filled by then, so callers use it on Success alone.
    if (!parseUserResponse(out, exchange->body)) {
      QUILL_LOG_REPORT(Error) << "Deserialization failed";
      return RequestResult::InvalidResponse;
    }
  }
  return resultFromNetResponse(exchange->response);
}

// Validate and invalidate: the answer's body is not read.
RequestResult tokenRequest(const std::weak_ptr<NetQueue>& netQueue,
                           bool production,
                           const char* path,
                           const char* name,
                           std::string body) {
  // Since the body is ignored, an empty 204 counts as success just like a 200 with text.
  const std::optional<Exchange> exchange = post(netQueue, production, path, std::move(body));
  if (!exchange)
    return RequestResult::Offline;
  QUILL_LOG(Debug) << name << ": ";
  return resultFromNetResponse(exchange->response);
}

// Serves the request records that have these two fields, whether or not they share a base. Both
// parameters are strings, so swapping them compiles without complaint: the client token comes
// first.
template <class Record>
Record tokenRecord(const std::string& clientToken, const std::string& accessToken) {
  Record record;
  record.clientToken = clientToken;
  record.accessToken = accessToken;
  return record;
}

}  // namespace

// The path is appended to this address as it is, and the paths used here bring their own leading
// slash.
std::string baseUrl(bool production) {
  return production ? buildInfo().accountAuthUrl : buildInfo().accountAuthStagingUrl;
}

// Applies to the whole process. The count is narrowed to 32 bits, so it has to stay below about 24
// days.
void setRequestTimeoutForTesting(std::chrono::milliseconds timeout) {
  requestTimeoutMs = static_cast<std::int32_t>(timeout.count());
}

std::shared_ptr<NetRequest> makeJsonPostRequest(const std::string& address, std::string body) {
  auto request = std::make_shared<NetRequest>(address);
  request->method = NetRequest::Method::Post;
  request->setContentType("application/json");
  request->body = std::move(body);
  request->timeoutMs = requestTimeoutMs.load();
  request->maxBodyBytes = kMaxAnswerBytes;
  // Every body carries a password or a token: it never goes on to where a redirect points.
  request->followRedirects = false;
  // The base handler's verdict retries only requests to the content hosts: never these.
  request->setHandler(std::make_shared<DownloadToStringBufferHandler>());
  return request;
}

// The order of the checks decides. A Failed result with status 401 gives Unauthorized and one with
// 503 gives Unavailable, because the status is looked at first; Failed with 404 matches no status
// check and becomes Offline in the switch.
RequestResult resultFromNetResponse(varnok::net::NetError response) {
  if (response.result != NetResult::Success)
    QUILL_LOG(Info) << "Error: " << response.message << ", Code: " << response.status;
  // A redirect that was not followed answered nothing.
  if (response.result == NetResult::Success && response.status >= 300 && response.status < 400) {
    QUILL_LOG(Info) << "Error: redirect not followed, Code: " << response.status;
    return RequestResult::Offline;
  }
  if (response.status == 401 || response.status == 403)
    return RequestResult::Unauthorized;
  if (response.status == 410)
    return RequestResult::Gone;
  if (response.status == 429)
    return RequestResult::Busy;
  if (response.status >= 500)
    return RequestResult::Unavailable;
  // Reached when the status settled nothing. There is no default: a value that no case names falls
  // out to the report below and counts as Offline as well.
  switch (response.result) {
    case NetResult::None:
      QUILL_LOG_BREADCRUMB(Warning, network) << "Endpoint connection not started";
      return RequestResult::Offline;
    case NetResult::Success:
      return RequestResult::Success;
    case NetResult::Failed:
    case NetResult::TimedOut:
    case NetResult::NoNetwork:
    case NetResult::DnsFailure:
    case NetResult::Aborted:
      return RequestResult::Offline;
  }
  QUILL_LOG_REPORT(Error) << "Endpoint connection put to offline because net response";
  return RequestResult::Offline;
}

// Goes through all collected errors before judging, so one bad answer logs each of its problems. A
// field the records do not know still gives true, which lets the server add fields; a single error
// of another kind gives false.
bool parseUserResponse(User& out, const std::string& text) {
  reflection::JsonErrors errors([] { return std::string("Deserializing account response"); });
  Json::Value json = reflection::parseJson(text.data(), text.size(), errors);
  reflection::fromJson(out, json, errors);
  bool failed = false;
  for (const auto& [path, message] : errors.errors()) {
    // The kind of error is told by comparing its message with this constant, so the reader has to
    // report unknown keys with exactly that text.
    if (message == reflection::jsonReadError::unknownKey) {
      QUILL_LOG_BREADCRUMB(Warning, auth) << path << ": " << message;
    } else {
      QUILL_BREADCRUMB(Error, auth).attach(QUILL_LOG(Warning)) << path << ": " << message;
      failed = true;
    }
  }
  if (failed)
    QUILL_LOG_REPORT(Error) << "Failed to parse json";
  return !failed;
}

RequestResult requestAuthenticate(std::weak_ptr<NetQueue> netQueue,
                                  bool production,
                                  User& out,
                                  const std::string& username,
                                  const std::string& password,
                                  std::optional<std::string> clientToken) {
  // The agent and requestUser fields keep the record's defaults. The client token stays an
  // optional up to the writer, so that an absent one is not sent as an empty string.
  request::Credentials credentials;
  credentials.username = username;
  credentials.password = password;
  credentials.clientToken = std::move(clientToken);
  return userRequest(netQueue, production, "/authenticate", "requestAuthenticate",
                     bodyText(credentials), out);
}

RequestResult requestRefresh(std::weak_ptr<NetQueue> netQueue,
                             bool production,
                             User& out,
                             const std::string& clientToken,
                             const std::string& accessToken) {
  // The template argument picks the body's shape; the path has to be changed together with it.
  return userRequest(netQueue, production, "/refresh", "requestRefresh",
                     bodyText(tokenRecord<request::Refresh>(clientToken, accessToken)), out);
}

RequestResult requestValidate(std::weak_ptr<NetQueue> netQueue,
                              bool production,
                              const std::string& clientToken,
                              const std::string& accessToken) {
  return tokenRequest(netQueue, production, "/validate", "requestValidate",
                      bodyText(tokenRecord<request::Validate>(clientToken, accessToken)));
}

RequestResult requestInvalidate(std::weak_ptr<NetQueue> netQueue,
                                bool production,
                                const std::string& clientToken,
                                const std::string& accessToken) {
  return tokenRequest(netQueue, production, "/invalidate", "requestInvalidate",
                      bodyText(tokenRecord<request::Invalidate>(clientToken, accessToken)));
}

}  // namespace endpoint

/*
 * Sends the token-bearing profile calls and makes one repeat attempt when the service refuses the
 * token. Each call wraps the building and sending of its request in a function of the token and
 * passes it to sendWithToken, which runs it once and, after a 401 with a renewer set, possibly
 * again with the renewed token. Requests come from newRequest, and profile answers go through one
 * shared handler setup. The renewer is the state that changes here under a mutex; the queue and
 * base address are set at construction.
 */
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"

#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/text/FormEncoding.h"
#include "launcher/core/io/quillmereservices/Common_p.h"
#include "launcher/core/io/quillmereservices/MultipartBody.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"
#include "launcher/core/io/xal/XalSettings.h"

namespace io::quillmereservices {
namespace {

using varnok::net::NetRequest;
using Method = NetRequest::Method;

constexpr const char* kJsonContentType = "application/json";
constexpr const char* kProfilePath = "/quillmere/profile";
// One address serves both cape calls: PUT puts a cape on, DELETE takes it off.
constexpr const char* kActiveCapePath = "/quillmere/profile/capes/active";

// `request` with the body {"<key>":<value as a JSON string>}, written as text.
std::shared_ptr<NetRequest> withJsonBody(std::shared_ptr<NetRequest> request,
                                         const char* key,
                                         const std::string& value) {
  // Building the object through jsoncpp escapes the value: key "capeId" with value a"b becomes
  // {"capeId":"a\"b"}, where joined text would break the JSON.
  Json::Value body(Json::objectValue);
  body[key] = value;
  request->setContentType(kJsonContentType);
  request->body = servicerequests::compactJson(body);
  return request;
}

}  // namespace

QuillmereServicesApi::QuillmereServicesApi(Private,
                                           std::weak_ptr<varnok::net::NetQueue> queue,
                                           std::string baseUrl)
    : netQueue_(std::move(queue)), baseUrl_(std::move(baseUrl)) {}

// The calls use shared_from_this(), which throws std::bad_weak_ptr on an object that no shared_ptr
// owns, so a client has to come from here.
std::shared_ptr<QuillmereServicesApi> QuillmereServicesApi::create(
    std::weak_ptr<varnok::net::NetQueue> queue) {
  // The address is read once and kept in a const member; a later change of the setting reaches
  // only clients created after it.
  return std::make_shared<QuillmereServicesApi>(Private{}, std::move(queue), servicesApiBaseUrl());
}

// An empty function turns renewal off: sendWithToken then hands back the first answer, even a 401.
void QuillmereServicesApi::setTokenRenewer(TokenRenewer renewer) {
  std::lock_guard<std::mutex> lock(renewerMutex_);
  renewer_ = std::move(renewer);
}

// Returns a copy, so the renewer runs without the mutex held; it may wait for the network for
// long, and setTokenRenewer must not block meanwhile.
QuillmereServicesApi::TokenRenewer QuillmereServicesApi::tokenRenewer() const {
  std::lock_guard<std::mutex> lock(renewerMutex_);
  return renewer_;
}

// Defined in this source file, so only calls made here can instantiate it. Example: token "A" is
// answered 401 and the renewer returns "B", so `send` runs again with "B" and that answer is
// final, whatever it is. An answer with any other error, or with none, is returned without asking
// the renewer.
template <class Result>
std::future<ApiResponse<Result>> QuillmereServicesApi::sendWithToken(
    const std::string& accessToken,
    std::function<std::future<ApiResponse<Result>>(const std::string& token)> send) {
  // The client stays while its call runs on this thread (its owner may release it meanwhile)
  // and while its retry may still be made.
  std::shared_ptr<QuillmereServicesApi> self = shared_from_this();
  // Copied before the send: a renewer set while this call is under way does not affect it.
  TokenRenewer renewer = tokenRenewer();
  // Runs on the calling thread even on a worker, where it only queues the request, so the first
  // attempt is not delayed by the thread started below.
  std::future<ApiResponse<Result>> first = send(accessToken);
  if (!renewer)
    return first;
  // Everything is captured by value or moved in, because on a worker this outlives the call:
  // `accessToken` refers to the caller's string, and `send` holds a raw `this` that only `self`
  // keeps valid. It is mutable because get() changes the future.
  auto settle = [self = std::move(self), first = std::move(first), renewer = std::move(renewer),
                 send = std::move(send), accessToken]() mutable {
    ApiResponse<Result> answer = first.get();
    if (answer.error != ServiceError::Unauthorized)
      return answer;
    QUILL_LOG_BREADCRUMB(Info, quillmereservices)
        << "Game services refused the token: renewing it once";
    const std::optional<std::string> fresh = renewer();
    // A repeat is pointless without a new token: an empty one would drop the "Authorization"
    // header, and the same one was just refused. In these cases the caller gets the original 401
    // answer.
    if (!fresh || fresh->empty() || *fresh == accessToken)
      return answer;
    // Waiting here is allowed because this never runs on a worker: it is either the calling thread
    // or the thread started below, and the second transfer runs on it directly.
    return send(*fresh).get();
  };
  // Off a worker the first answer is in already, and the renewal may wait right here.
  if (!varnok::net::NetQueue::isWorkerThread())
    return makeReadyResponse(settle());
  // The explicit launch policy matters: a deferred task would not start until somebody waited for
  // the future, and would then run on that thread.
  return std::async(std::launch::async, std::move(settle));
}

std::shared_ptr<NetRequest> QuillmereServicesApi::newRequest(const std::string& path,
                                                             Method method,
                                                             const std::string& accessToken) const {
  // Plain joining, so `path` has to start with "/" and be encoded already where it needs to be.
  auto request = servicerequests::makeServiceRequest(baseUrl_ + path, method);
  // Every call carries a token, in its header or its body: another host's answer to it is not
  // believed, so a redirect is a failed call.
  request->followRedirects = false;
  if (!accessToken.empty())
    request->headers["Authorization"] = "Bearer " + accessToken;
  return request;
}

// Shared by the five calls that answer with a profile. The handler gets its client before the
// send, since off a worker the transfer may be over when sendRequest returns.
std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::sendProfileRequest(
    const std::shared_ptr<NetRequest>& request) {
  auto handler = std::make_shared<ProfileRequestHandler>();
  handler->setServicesApi(shared_from_this());
  return sendRequest(netQueue_, request, handler);
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::getProfile(
    const std::string& accessToken) {
  // The request is built inside the function, so a second attempt gets a new request with its own
  // handler and header instead of one that already holds an answer.
  return sendWithToken<QuillmereProfile>(accessToken, [this](const std::string& token) {
    auto request = newRequest(kProfilePath, Method::Get, token);
    request->setContentType(kJsonContentType);  // sent although there is no body
    return sendProfileRequest(request);
  });
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::createProfile(
    const std::string& accessToken, const std::string& name) {
  // `name` is copied into the function because a second attempt may run after the caller's string
  // is gone.
  return sendWithToken<QuillmereProfile>(accessToken, [this, name](const std::string& token) {
    return sendProfileRequest(
        withJsonBody(newRequest(kProfilePath, Method::Post, token), "profileName", name));
  });
}

std::future<ApiResponse<bool>> QuillmereServicesApi::isProfileNameAvailable(
    const std::string& accessToken, const std::string& name) {
  // Checked before anything is built: an empty name would give
  // "/quillmere/profile/name//available", a different path. The renewer is not asked either.
  if (name.empty()) {
    QUILL_LOG(Error) << "Cannot check if empty profile name is available";
    return makeReadyResponse(ApiResponse<bool>::failure(ServiceError::NotSent));
  }
  return sendWithToken<bool>(accessToken, [this, name](const std::string& token) {
    // The name is one path segment: "/" or "?" in it must not change the address.
    auto request = newRequest(std::string(kProfilePath) + "/name/" +
                                  varnok::text::formEncode(name) + "/available",
                              Method::Get, token);
    // The weak pointer keeps a pending request from holding the client alive. The conversion
    // records a success under Profile even when the name is taken, because the count is about the
    // transfer and not the answer.
    auto handler = std::make_shared<RequestHandler<EventResponse, bool>>(
        [weak = weak_from_this()](EventResponse&& answer, const NetRequest& finished) {
          if (const auto api = weak.lock())
            api->transferStats.record(TransferCategory::Profile, finished.error.elapsedMs, true);
          // An exact, case-sensitive comparison; any other status text gives false.
          return answer.status == "AVAILABLE";
        });
    return sendRequest(netQueue_, request, handler);
  });
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::setActiveCape(
    const std::string& accessToken, const std::string& capeId) {
  return sendWithToken<QuillmereProfile>(accessToken, [this, capeId](const std::string& token) {
    return sendProfileRequest(
        withJsonBody(newRequest(kActiveCapePath, Method::Put, token), "capeId", capeId));
  });
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::clearActiveCape(
    const std::string& accessToken) {
  // Sends neither a body nor a content type; the method and the address say it all.
  return sendWithToken<QuillmereProfile>(accessToken, [this](const std::string& token) {
    return sendProfileRequest(newRequest(kActiveCapePath, Method::Delete, token));
  });
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::uploadSkin(
    const std::string& accessToken, const std::string& image, const std::string& variant) {
  // The image bytes are copied into the function, so the whole form can be built again for a
  // second attempt.
  return sendWithToken<QuillmereProfile>(
      accessToken, [this, image, variant](const std::string& token) {
        auto request = newRequest("/quillmere/profile/skins", Method::Post, token);
        request->setContentType(multipartContentType());
        // The image part has a File and so gets a file name and a content type line; the variant
        // has none and is sent as a plain field.
        request->body = buildMultipartBody({
            {"file", image, MultipartPart::File{"skin.png", "image/png"}},
            {"variant", variant, std::nullopt},
        });
        return sendProfileRequest(request);
      });
}

}  // namespace io::quillmereservices

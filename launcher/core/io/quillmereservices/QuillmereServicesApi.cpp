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
constexpr const char* kActiveCapePath = "/quillmere/profile/capes/active";

// `request` with the body {"<key>":<value as a JSON string>}, written as text.
std::shared_ptr<NetRequest> withJsonBody(std::shared_ptr<NetRequest> request,
                                         const char* key,
                                         const std::string& value) {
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

std::shared_ptr<QuillmereServicesApi> QuillmereServicesApi::create(
    std::weak_ptr<varnok::net::NetQueue> queue) {
  return std::make_shared<QuillmereServicesApi>(Private{}, std::move(queue), servicesApiBaseUrl());
}

std::shared_ptr<NetRequest> QuillmereServicesApi::newRequest(const std::string& path,
                                                             Method method,
                                                             const std::string& accessToken) const {
  auto request = servicerequests::makeServiceRequest(baseUrl_ + path, method);
  if (!accessToken.empty())
    request->headers["Authorization"] = "Bearer " + accessToken;
  return request;
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::sendProfileRequest(
    const std::shared_ptr<NetRequest>& request) {
  auto handler = std::make_shared<ProfileRequestHandler>();
  handler->setServicesApi(shared_from_this());
  return sendRequest(netQueue_, request, handler);
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::getProfile(
    const std::string& accessToken) {
  auto request = newRequest(kProfilePath, Method::Get, accessToken);
  request->setContentType(kJsonContentType);  // sent although there is no body
  return sendProfileRequest(request);
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::createProfile(
    const std::string& accessToken, const std::string& name) {
  return sendProfileRequest(
      withJsonBody(newRequest(kProfilePath, Method::Post, accessToken), "profileName", name));
}

std::future<ApiResponse<bool>> QuillmereServicesApi::isProfileNameAvailable(
    const std::string& accessToken, const std::string& name) {
  if (name.empty()) {
    QUILL_LOG(Error) << "Cannot check if empty profile name is available";
    return makeReadyResponse(ApiResponse<bool>::failure(ServiceError::NotSent));
  }
  // The name is one path segment: "/" or "?" in it must not change the address.
  auto request = newRequest(std::string(kProfilePath) + "/name/" + varnok::text::formEncode(name) +
                                "/available",
                            Method::Get, accessToken);
  auto handler = std::make_shared<RequestHandler<EventResponse, bool>>(
      [weak = weak_from_this()](EventResponse&& answer, const NetRequest& finished) {
        if (const auto api = weak.lock())
          api->transferStats.record(TransferCategory::Profile, finished.error.elapsedMs, true);
        return answer.status == "AVAILABLE";
      });
  return sendRequest(netQueue_, request, handler);
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::setActiveCape(
    const std::string& accessToken, const std::string& capeId) {
  return sendProfileRequest(
      withJsonBody(newRequest(kActiveCapePath, Method::Put, accessToken), "capeId", capeId));
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::clearActiveCape(
    const std::string& accessToken) {
  return sendProfileRequest(newRequest(kActiveCapePath, Method::Delete, accessToken));
}

std::future<ApiResponse<QuillmereProfile>> QuillmereServicesApi::uploadSkin(
    const std::string& accessToken, const std::string& image, const std::string& variant) {
  auto request = newRequest("/quillmere/profile/skins", Method::Post, accessToken);
  request->setContentType(multipartContentType());
  request->body = buildMultipartBody({
      {"file", image, MultipartPart::File{"skin.png", "image/png"}},
      {"variant", variant, std::nullopt},
  });
  return sendProfileRequest(request);
}

}  // namespace io::quillmereservices

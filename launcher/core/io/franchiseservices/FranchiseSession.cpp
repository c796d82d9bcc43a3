#include "launcher/core/io/franchiseservices/FranchiseSession.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/logging/DeserializationErrors.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"

namespace io::franchiseservices {
namespace {

using varnok::net::NetRequest;

// How long a session token is valid when its answer does not say.
constexpr Ticks kDefaultLifetime = std::chrono::hours(24);

// A member's value as text: a string as it is, null as "", a number or boolean as its JSON
// text. An array or object has none.
std::optional<std::string> scalarText(const Json::Value& value) {
  if (value.isString())
    return value.asString();
  if (value.isNull())
    return std::string();
  if (value.isNumeric() || value.isBool())
    return servicerequests::compactJson(value);
  return std::nullopt;
}

// The member `key` of `object`, or null when `object` is not an object or lacks it.
const Json::Value* memberOf(const Json::Value& object, const char* key) {
  return object.isObject() ? object.find(key, key + std::strlen(key)) : nullptr;
}

TokenTime nowInTicks() {
  return std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
}

}  // namespace

QMTokenResponse QMTokenResponse::unusable() {
  return failed(ServiceError::InvalidTokenResponse);
}

QMTokenResponse QMTokenResponse::failed(ServiceError error) {
  QMTokenResponse response;
  response.error = error;
  return response;
}

bool QMTokenResponse::isExpiringSoon() const {
  return isExpiringSoonAt(nowInTicks());
}

bool QMTokenResponse::isExpiringSoonAt(TokenTime now) const {
  // "The end minus the margin is before now", which stays in range for any stored end.
  return validUntil.time_since_epoch().count() - kExpiryMargin.count() <
         now.time_since_epoch().count();
}

LoginRequestBody makeLoginRequestBody(const std::string& titleId, const std::string& token) {
  LoginRequestBody body;
  body.device.playFabTitleId = titleId;
  body.device.platform = "Windows";
  body.device.type = "Windows";
  body.device.gameVersion = buildInfo().version;
  body.device.callingIpAddress = serviceAddresses().sessionCallingIpAddress;
  body.user.token = token;
  return body;
}

TokenTime parseValidUntil(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::tm fields{};
  in >> std::get_time(&fields, "%b %d %Y %H:%M:%S");  // a partial match keeps what it read
  fields.tm_isdst = 0;
  std::time_t seconds = std::mktime(&fields);
  // glibc answers times before 1970 with their negative seconds rather than -1.
  if (seconds < 0)
    seconds = -1;
  // A year far ahead would not fit the ticks: such a token simply lasts.
  seconds = std::min<std::time_t>(seconds, std::numeric_limits<std::int64_t>::max() / 10'000'000);
  return TokenTime(std::chrono::duration_cast<Ticks>(std::chrono::seconds(seconds)));
}

QMTokenResponse parseQMTokenResponse(const std::string& body) {
  reflection::JsonErrors errors([] { return std::string("franchiseservices::auth_response"); });
  const Json::Value root = reflection::parseJson(body.data(), body.size(), errors);
  if (!reportDeserializationErrors(errors, "FranchiseAuthResponse"))
    return QMTokenResponse::unusable();
  const Json::Value* result = memberOf(root, "result");
  if (result == nullptr)
    return QMTokenResponse::unusable();
  const Json::Value* header = memberOf(*result, "authorizationHeader");
  const std::optional<std::string> headerText = header ? scalarText(*header) : std::nullopt;
  if (!headerText)
    return QMTokenResponse::unusable();
  SentryAPI::addToLoggingBlacklist(*headerText);
  QMTokenResponse response;
  response.authorizationHeader = *headerText;
  response.error = ServiceError::None;
  if (const Json::Value* validUntil = memberOf(*result, "validUntil")) {
    response.validUntil = parseValidUntil(scalarText(*validUntil).value_or(""));
  } else {
    response.validUntil = nowInTicks() + kDefaultLifetime;
  }
  return response;
}

std::future<QMTokenResponse> requestSessionStart(const std::string& token,
                                                 const std::string& authUri,
                                                 const std::string& titleId,
                                                 const std::weak_ptr<varnok::net::NetQueue>& queue) {
  // The body carries the Xbox token: no log line or report may show it from here on.
  SentryAPI::addToLoggingBlacklist(token);
  auto request = servicerequests::makeServiceRequest(authUri + "/api/v1.0/session/start",
                                                     NetRequest::Method::Post);
  request->setContentType("application/json");
  request->body = servicerequests::compactJson(reflection::toJson(makeLoginRequestBody(titleId, token)));
  request->followRedirects = false;
  auto handler = std::make_shared<LoginResponseHandler>();
  request->setHandler(handler);
  auto future = handler->getFuture();
  if (!servicerequests::sendServiceRequest(queue, request)) {
    QUILL_LOG_BREADCRUMB(Error, network) << "Unable to access QuillmereServices, no available NetQueue";
    std::promise<QMTokenResponse> ready;
    ready.set_value(QMTokenResponse::failed(ServiceError::NoNetQueue));
    return ready.get_future();
  }
  return future;
}

LoginResponseHandler::~LoginResponseHandler() = default;

varnok::net::NetHandler::FinishAction LoginResponseHandler::finalize(NetRequest* request) {
  const bool succeeded = servicerequests::answeredWithSuccess(*request);
  if (succeeded) {
    promise_.set_value(parseQMTokenResponse(buffer));
    return FinishAction::finalized;
  }
  QUILL_LOG_BREADCRUMB(Warning, franchiseservices)
      << "Franchise Services login request failed with http code " << request->error.status
      << " - " << request->error.message;
  promise_.set_value(QMTokenResponse::failed(ServiceError::RequestFailed));
  return FinishAction::failed;
}

}  // namespace io::franchiseservices

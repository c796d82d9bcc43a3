#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <ratio>
#include <string>

#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/reflection/ReflectedField.h"

namespace varnok::net {
class NetQueue;
}

namespace io::franchiseservices {

// The outcome of every franchise-services call; callers print it as its number after
// "ServiceError: ", so the values are fixed.
enum class ServiceError : std::int32_t {
  None = 0,
  NoNetQueue = 1,            // the network queue was gone; nothing was sent
  RequestFailed = 2,         // transport error, time-out, a redirect or another failure status
  InvalidTokenResponse = 3,  // the session-start answer was not usable
  InvalidVotesResponse = 4,  // the get-votes answer was not usable
  Unauthorized = 5,          // 401: the service did not take the session token
};

// 100-nanosecond ticks on the system clock, counted from 1970-01-01 00:00:00 UTC.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using TokenTime = std::chrono::time_point<std::chrono::system_clock, Ticks>;

// A franchise session token: the "Authorization" value the franchise services take, and when it
// stops being valid. Plain data.
struct QMTokenResponse {
  // How long before `validUntil` the token counts as expiring.
  static constexpr Ticks kExpiryMargin = std::chrono::seconds(300);

  std::string authorizationHeader;  // empty unless `error` is None
  TokenTime validUntil{};           // the epoch for an unusable answer or a failure
  ServiceError error = ServiceError::InvalidTokenResponse;

  // The value of an answer that could not be used: no header, the epoch, InvalidTokenResponse.
  static QMTokenResponse unusable();
  static QMTokenResponse failed(ServiceError error);

  // True when `validUntil` is earlier than now plus the margin.
  bool isExpiringSoon() const;
  bool isExpiringSoonAt(TokenTime now) const;
};

// The session-start body. Every member is always written; the JSON writer orders them by key.
struct LoginRequestDevice : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LoginRequestDevice);
  std::string playFabTitleId;
  QUILL_FIELD(playFabTitleId);
  std::string id = "QuillmereLauncherQMToken";
  QUILL_FIELD(id);
  std::string applicationType = "QuillmereMX";
  QUILL_FIELD(applicationType);
  std::string platform;
  QUILL_FIELD(platform);
  std::string storePlatform;
  QUILL_FIELD(storePlatform);
  std::string type;
  QUILL_FIELD(type);
  std::int32_t memory = 0;
  QUILL_FIELD(memory);
  std::string gameVersion;
  QUILL_FIELD(gameVersion);
  std::string callingIpAddress;
  QUILL_FIELD(callingIpAddress);
};

struct LoginRequestUser : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LoginRequestUser);
  std::string tokenType = "Xbox";
  QUILL_FIELD(tokenType);
  std::string token;
  QUILL_FIELD(token);
};

struct LoginRequestBody : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LoginRequestBody);
  LoginRequestDevice device;
  QUILL_FIELD(device);
  LoginRequestUser user;
  QUILL_FIELD(user);
};

// The body for `titleId` and the Xbox token: platform and type "Windows", the launcher's
// version and the build's calling address.
LoginRequestBody makeLoginRequestBody(const std::string& titleId, const std::string& token);

// POST <authUri>/api/v1.0/session/start with the body above (no "Authorization"). Off a network
// queue's worker the transfer runs on the calling thread and the future is ready on return
// (servicerequests::sendServiceRequest); called on a worker it returns at once and the future
// becomes ready there (a caller that waits on it must not be that worker). Ready on return
// with NoNetQueue when the queue is gone. Every outcome is a value; a request the queue drops
// at shutdown leaves a broken promise.
std::future<QMTokenResponse> requestSessionStart(const std::string& token,
                                                 const std::string& authUri,
                                                 const std::string& titleId,
                                                 const std::weak_ptr<varnok::net::NetQueue>& queue);

// Reads a session-start answer {"result":{"authorizationHeader":…,"validUntil":…}}. The header
// goes on the crash reporter's scrub list as it is read.
QMTokenResponse parseQMTokenResponse(const std::string& body);

// "validUntil" ("%b %d %Y %H:%M:%S", English month names, classic locale) as local standard
// time of the machine: daylight saving never applies. Fields that do not match stay zero; a
// time before 1970 (nothing matched, say) is -1 s, so the token counts as expired.
TokenTime parseValidUntil(const std::string& text);

// Settles one session start: the answer of a 2xx, RequestFailed otherwise (a redirect, which is
// not followed, included; the body unread). Never asks for a retry.
class LoginResponseHandler : public varnok::net::DownloadToStringBufferHandler {
 public:
  ~LoginResponseHandler() override;

  std::future<QMTokenResponse> getFuture() { return promise_.get_future(); }
  FinishAction finalize(varnok::net::NetRequest* request) override;

 private:
  std::promise<QMTokenResponse> promise_;
};

}  // namespace io::franchiseservices

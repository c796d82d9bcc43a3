/*
 * Starts the library's session and obtains its device token. The stored identity is read first;
 * when it gives no usable token, the device is registered over HTTP, and the new token goes to the
 * session and then to the storage. Each step continues from the callback of the one before, with
 * the shared Flow carried along and finished at the end of the chain. The registration answer's
 * Date also yields the clock skew that is stored.
 */
#include <time.h>

#include <cerrno>
#include <ctime>

#include "launcher/xal/BoundedNumber.h"
#include "launcher/xal/HCTrace.h"
#include "launcher/xal/Xal.h"
#include "launcher/xal/XalKeys.h"
#include "launcher/xal/XalPlatformStorage.h"
#include "launcher/xal/XalResults.h"
#include "launcher/xal/XalSession.h"
#include "launcher/xal/XalSettings.h"

namespace {

using xal::detail::Flow;

// A skew beyond this is a wrong Date rather than a wrong clock, and is not kept.
constexpr std::int64_t kLargestPlausibleSkewSeconds = std::int64_t{50} * 366 * 24 * 60 * 60;
constexpr std::int64_t kUnitsPerSecond = 10'000'000;

// The service's clock minus ours, in 100-ns units; nothing for an unreadable or implausible
// Date. Whole seconds, so that no date (after 2262 included) overflows a clock's nanoseconds.
std::optional<std::int64_t> clockSkewOf(const std::string& date) {
  // Zeroed because strptime sets only the fields its format names. The zone text after the seconds
  // is left unread, and timegm takes the fields as UTC.
  std::tm parsed{};
  const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S", &parsed);
  if (!end)
    return std::nullopt;
  // timegm answers -1 both for a failure and for the valid second before 1970, so errno, cleared
  // first, tells them apart.
  errno = 0;
  const std::time_t service = timegm(&parsed);
  if (service == static_cast<std::time_t>(-1) && errno != 0)
    return std::nullopt;
  const std::int64_t seconds = xal::saturatingAdd(
      static_cast<std::int64_t>(service), -static_cast<std::int64_t>(std::time(nullptr)));
  if (seconds > kLargestPlausibleSkewSeconds || seconds < -kLargestPlausibleSkewSeconds) {
    xal::detail::trace(HCTraceLevel::Warning, "XAL", "The service's Date is implausible");
    return std::nullopt;
  }
  // The limit above is 1,581,120,000 seconds, so the product stays near 1.6e16, far inside 64
  // bits. A service clock 5 seconds ahead gives 50,000,000; one that is behind gives a negative
  // skew.
  return seconds * kUnitsPerSecond;
}

void keepClockSkew(const std::string& date) {
  const auto skew = clockSkewOf(date);
  if (!skew)
    return;
  Json::Value value(Json::objectValue);
  value["Skew"] = std::to_string(*skew);
  // Nothing waits for this write, so its completion does nothing.
  xal::raiseStorageWrite(xal::detail::kClockSkewKey, xal::detail::jsonText(value),
                         [](XalPlatformOperationResult) {});
}

void registerDevice(const std::shared_ptr<Flow>& flow, const std::string& key) {
  xal::detail::IdentityRequest request;
  request.url = xal::identityServiceUrl() + "/device/register";
  request.contentType = "application/json";
  request.body = "{}";
  flow->send(request, [flow, key](xal::detail::IdentityAnswer answer) {
    // Done before the answer is judged, as a refusal can carry a usable Date too.
    keepClockSkew(answer.date);
    const auto body = xal::detail::parseObject(answer.body);
    const std::string token = body ? xal::detail::stringMember(*body, "deviceToken") : "";
    if (FAILED(answer.result) || token.empty()) {
      xal::detail::trace(HCTraceLevel::Warning, "XAL", "Device registration failed");
      // A failed request passes on its own code; an answer that succeeded but holds no token
      // counts as a decoding failure.
      flow->finish(FAILED(answer.result) ? answer.result : WININET_E_DECODING_FAILED);
      return;
    }
    xal::detail::Session::instance().setDeviceToken(token);
    Json::Value identity(Json::objectValue);
    identity["deviceToken"] = token;
    // The session already has the token, so the flow finishes with success whatever result the
    // write is completed with.
    xal::raiseStorageWrite(
        key, xal::detail::jsonText(identity),
        xal::detail::guarded(flow, [flow](XalPlatformOperationResult) { flow->finish(S_OK); }));
  });
}

}  // namespace

HRESULT XalInitialize(const XalInitArgs* args, XTaskQueueHandle queue) {
  if (!args || !args->clientId || !queue)
    return E_INVALIDARG;
  auto& session = xal::detail::Session::instance();
  session.initialize(args->clientId, queue);
  xal::detail::trace(HCTraceLevel::Important, "XAL", "XalInitialize:");
  xal::detail::trace(HCTraceLevel::Important, "XAL", std::string("    clientId: ") + args->clientId);
  xal::detail::trace(HCTraceLevel::Important, "XAL",
                     "    titleId: " + std::to_string(args->titleId));
  xal::detail::trace(HCTraceLevel::Important, "XAL",
                     std::string("    sandbox: ") + (args->sandbox ? args->sandbox : ""));
  const std::string key = xal::detail::deviceIdentityKey(args->clientId);
  session.startInitialization([key](std::shared_ptr<Flow> flow) {
    const HRESULT raised = xal::raiseStorageRead(
        key, xal::detail::guarded(flow, [flow, key](XalPlatformOperationResult result,
                                                    std::string data) {
          const auto identity = xal::detail::parseObject(data);
          const std::string token =
              identity ? xal::detail::stringMember(*identity, "deviceToken") : "";
          // A failed or cancelled read, unreadable JSON and an empty token all lead to
          // registration.
          if (result == XalPlatformOperationResult_Success && !token.empty()) {
            xal::detail::Session::instance().setDeviceToken(token);
            flow->finish(S_OK);
          } else {
            registerDevice(flow, key);
          }
        }));
    // A read that could not be raised gets no completion, so the flow has to end here.
    if (FAILED(raised))
      flow->finish(raised);
  });
  // Says only that the initialization was started; its outcome goes to the flow.
  return S_OK;
}

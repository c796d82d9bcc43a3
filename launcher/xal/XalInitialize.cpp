#include <time.h>

#include <chrono>

#include "launcher/xal/HCTrace.h"
#include "launcher/xal/Xal.h"
#include "launcher/xal/XalKeys.h"
#include "launcher/xal/XalPlatformStorage.h"
#include "launcher/xal/XalResults.h"
#include "launcher/xal/XalSession.h"
#include "launcher/xal/XalSettings.h"

namespace {

using xal::detail::Flow;

// The service's clock minus ours, in 100-ns units; nothing for an unreadable Date.
std::optional<std::int64_t> clockSkewOf(const std::string& date) {
  std::tm parsed{};
  const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S", &parsed);
  if (!end)
    return std::nullopt;
  const auto service = std::chrono::system_clock::from_time_t(timegm(&parsed));
  const auto skew = std::chrono::duration_cast<std::chrono::nanoseconds>(
      service - std::chrono::system_clock::now());
  return skew.count() / 100;
}

void keepClockSkew(const std::string& date) {
  const auto skew = clockSkewOf(date);
  if (!skew)
    return;
  Json::Value value(Json::objectValue);
  value["Skew"] = std::to_string(*skew);
  xal::raiseStorageWrite(xal::detail::kClockSkewKey, xal::detail::jsonText(value),
                         [](XalPlatformOperationResult) {});
}

void registerDevice(const std::shared_ptr<Flow>& flow, const std::string& key) {
  xal::detail::IdentityRequest request;
  request.url = xal::identityServiceUrl() + "/device/register";
  request.contentType = "application/json";
  request.body = "{}";
  flow->send(request, [flow, key](xal::detail::IdentityAnswer answer) {
    keepClockSkew(answer.date);
    const auto body = xal::detail::parseObject(answer.body);
    const std::string token = body ? xal::detail::stringMember(*body, "deviceToken") : "";
    if (FAILED(answer.result) || token.empty()) {
      xal::detail::trace(HCTraceLevel::Warning, "XAL", "Device registration failed");
      flow->finish(FAILED(answer.result) ? answer.result : WININET_E_DECODING_FAILED);
      return;
    }
    xal::detail::Session::instance().setDeviceToken(token);
    Json::Value identity(Json::objectValue);
    identity["deviceToken"] = token;
    xal::raiseStorageWrite(key, xal::detail::jsonText(identity),
                           [flow](XalPlatformOperationResult) { flow->finish(S_OK); });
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
        key, [flow, key](XalPlatformOperationResult result, std::string data) {
          const auto identity = xal::detail::parseObject(data);
          const std::string token =
              identity ? xal::detail::stringMember(*identity, "deviceToken") : "";
          if (result == XalPlatformOperationResult_Success && !token.empty()) {
            xal::detail::Session::instance().setDeviceToken(token);
            flow->finish(S_OK);
          } else {
            registerDevice(flow, key);
          }
        });
    if (FAILED(raised))
      flow->finish(raised);
  });
  return S_OK;
}

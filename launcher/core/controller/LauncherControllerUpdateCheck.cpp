// "checkForUpdates": the launcher's own update check.
#include <cstdint>
#include <memory>
#include <string>

#include "common/src/build/BuildInfo.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "launcher/core/controller/LauncherControllerPrivate.h"
#include "common/src/lanyte/ReleaseSelection.h"
#include "launcher/core/controller/LauncherUpdateSelection.h"
#include "launcher/core/controller/UpdateCheckHandler.h"
#include "launcher/core/model/LauncherSettings.h"

namespace controller {

std::future<MethodResult<BoolResult>> LauncherController::Private::checkForUpdates() {
  const std::optional<std::string> address = getUpdateManifestUrl();
  if (!address || address->empty())
    return makeReadyMethodResult(MethodResult<BoolResult>(BoolResult(false)));
  const LauncherUpdateSelection selection = [] {
    model::LauncherSettings::WriteAccess settings;
    return LauncherUpdateSelection(settings.peek());
  }();
  const std::string& component = buildInfo().updateComponentName();
  if (component.empty())
    return makeReadyMethodResult(MethodResult<BoolResult>(BoolResult(false)));
  if (!netQueue) {
    return makeReadyMethodResult(MethodResult<BoolResult>(
        MethodError(MethodErrorCodes::MANIFEST_INVALID,
                    "Network request failed while checking for updates: no network queue")));
  }
  // The channel comes from the page; hashed into one path component, it cannot steer the
  // address anywhere but to that channel's manifest.
  const std::string url = selection.channel == "release"
                              ? *address
                              : lanyte::hashedManifestPath("launcher", *address, selection.channel);
  auto handler =
      std::make_shared<UpdateCheckHandler>(selection.strategy, selection.deviceId, component);
  std::future<MethodResult<BoolResult>> answer = handler->getFuture();
  auto request = std::make_shared<varnok::net::NetRequest>(url);
  request->timeoutMs = static_cast<std::int32_t>(UpdateCheckHandler::deadline().count());
  request->setHandler(std::move(handler));
  netQueue->enqueue(std::move(request));
  return answer;
}

}  // namespace controller

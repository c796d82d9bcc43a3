// "checkForUpdates": the launcher's own update check.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/src/build/BuildInfo.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "launcher/core/controller/LauncherControllerPrivate.h"
#include "common/src/logging/LogStatements.h"
#include "launcher/core/lanyte/MSIPatchInstaller.h"
#include "common/src/lanyte/ReleaseSelection.h"
#include "launcher/core/controller/LauncherUpdateSelection.h"
#include "launcher/core/controller/UpdateCheckHandler.h"
#include "launcher/core/model/LauncherSettings.h"

namespace controller {

// The checks run in a fixed order. Without a manifest address or a component name there is nothing
// to look up, so the answer is a plain false; a missing network queue is reported as an error.
// Past these checks the answer comes from the handler's future once the request has been dealt
// with.
std::future<MethodResult<BoolResult>> LauncherController::Private::checkForUpdates() {
  const std::optional<std::string> address = getUpdateManifestUrl();
  if (!address || address->empty())
    return makeReadyMethodResult(MethodResult<BoolResult>(BoolResult(false)));
  // The lambda limits the life of the settings access: the selection copies what it needs, and the
  // access is gone before the installer and the network request are set up.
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
  // Runs before the request is queued and gets the channel's own address, the same one the request
  // uses.
  ensurePatchInstaller(url);
  auto handler =
      std::make_shared<UpdateCheckHandler>(selection.strategy, selection.deviceId, component);
  // The future has to be taken before the handler is moved into the request below, because
  // `handler` is null from then on.
  std::future<MethodResult<BoolResult>> answer = handler->getFuture();
  auto request = std::make_shared<varnok::net::NetRequest>(url);
  request->timeoutMs = static_cast<std::int32_t>(UpdateCheckHandler::deadline().count());
  request->setHandler(std::move(handler));
  netQueue->enqueue(std::move(request));
  return answer;
}

// Creates and starts the installer at most once. The lock spans both the test and the assignment,
// so two simultaneous checks cannot each build one. Later calls return early, and their
// manifestUrl is not used.
void LauncherController::Private::ensurePatchInstaller(const std::string& manifestUrl) {
  std::lock_guard held(msiPatchLock);
  if (msiPatchInstaller)
    return;
  auto installer = std::make_shared<lanyte::MSIPatchInstaller>(
      netQueue, workDir / "MSIPatch.msi", &filesystem, manifestUrl);
  // The controller owns the installer and the installer owns this callback, so a strong reference
  // here would form a cycle that keeps both alive. The weak one is locked for each event, which
  // also keeps the controller alive while its sender runs.
  installer->telemetrySink = [weak = weak_from_this()](
                                 const std::string& name,
                                 io::quillmereservices::PrivacyTagEnterprise tag,
                                 const Json::Value& data) {
    const auto self = weak.lock();
    if (!self) {
      QUILL_LOG(Debug) << "MSI Patch telemetry dropped due to missing context";
      return;
    }
    if (self->telemetrySender)
      self->telemetrySender(name, tag, data);
  };
  // Stored before the start, and both happen with msiPatchLock still held.
  msiPatchInstaller = installer;
  installer->start();
}

}  // namespace controller

#include "launcher/core/controller/UpdateCheckHandler.h"

#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetRequest.h"
#include "launcher/core/controller/LauncherManifest.h"
#include "launcher/core/model/Versions.h"

namespace controller {
namespace {

MethodError manifestInvalid(std::string message) {
  return MethodError(MethodErrorCodes::MANIFEST_INVALID, std::move(message));
}

}  // namespace

UpdateCheckHandler::UpdateCheckHandler(lanyte::SelectionStrategy strategy, uint32_t deviceId,
                                       std::string component)
    : strategy_(strategy), deviceId_(deviceId), component_(std::move(component)) {}

UpdateCheckHandler::~UpdateCheckHandler() {
  if (!answered_)
    answer(manifestInvalid("Network request failed while checking for updates: the request "
                           "ended without an answer"));
}

std::int32_t UpdateCheckHandler::onData(varnok::net::NetRequest* request, const char* data,
                                        std::size_t length) {
  if (buffer.size() + length > kMaxManifestBytes) {
    QUILL_LOG(Error) << "Launcher manifest is larger than " << kMaxManifestBytes << " bytes";
    return 1;
  }
  return DownloadToStringBufferHandler::onData(request, data, length);
}

UpdateCheckHandler::FinishAction UpdateCheckHandler::finalize(varnok::net::NetRequest* request) {
  if (answered_)
    return FinishAction::failed;
  MethodResult<BoolResult> result = runUpdateCheck(*request);
  const bool ok = result.ok();
  answer(std::move(result));
  return ok ? FinishAction::finalized : FinishAction::failed;
}

MethodResult<BoolResult> UpdateCheckHandler::runUpdateCheck(
    const varnok::net::NetRequest& request) {
  if (request.error.result != varnok::net::NetResult::Success) {
    return manifestInvalid("Network request failed while checking for updates: " +
                           request.error.message);
  }
  const std::optional<LauncherManifest> manifest = parseLauncherManifest(buffer);
  if (!manifest)
    return manifestInvalid("Launcher manifest was not valid while checking for updates.");
  const auto component = manifest->find(component_);
  if (component == manifest->end()) {
    return manifestInvalid("Launcher manifest did not contain the " + component_ +
                           " component while checking for updates.");
  }
  const LauncherRelease* release = selectLauncherRelease(component->second, strategy_, deviceId_);
  if (release == nullptr) {
    return manifestInvalid("Launcher manifest had no release of the " + component_ +
                           " component while checking for updates.");
  }
  // The model first: the page sees the versions before the answer settles its promise.
  model::Versions::WriteAccess versions;
  model::VersionInfo& core = versions.get().core;
  const bool updateAvailable = release->version.name != core.name;
  core.updateAvailable = updateAvailable;
  core.upstreamVersion = release->version.name;
  return BoolResult(updateAvailable);
}

void UpdateCheckHandler::answer(MethodResult<BoolResult> result) {
  answered_ = true;
  promise_.set_value(std::move(result));
}

}  // namespace controller

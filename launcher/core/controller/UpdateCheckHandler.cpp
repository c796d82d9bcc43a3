/*
 * Turns the end of one manifest download into the answer of an update check. Chunks pass through
 * onData into the inherited buffer under a size cap; finalize then has runUpdateCheck parse the
 * buffer, pick a release and update the versions model, and passes the result to answer. The flag
 * answered_ links finalize and the destructor, so whichever comes first settles the promise and
 * the other leaves it alone.
 */
#include "launcher/core/controller/UpdateCheckHandler.h"

#include <atomic>
#include <sstream>
#include <string>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetRequest.h"
#include "common/src/lanyte/Manifests.h"
#include "common/src/lanyte/ReleaseSelection.h"
#include "launcher/core/model/Versions.h"

namespace controller {
namespace {

MethodError manifestInvalid(std::string message) {
  return MethodError(MethodErrorCodes::MANIFEST_INVALID, std::move(message));
}

// One value for all handlers, kept as a bare millisecond count so that it fits an atomic and can
// be set while another thread reads it.
std::atomic<std::int64_t> deadlineMs{UpdateCheckHandler::kDeadline.count()};

// Why the request failed, in words: a status or a deadline says more than libcurl's text.
std::string failureReason(const varnok::net::NetRequest& request) {
  const varnok::net::NetError& error = request.error;
  // Tested before the status, so a timeout is reported as one even when a status is set too.
  if (error.result == varnok::net::NetResult::TimedOut) {
    // Fractional seconds keep short deadlines readable: 60000 ms prints as 60 and 1500 ms as 1.5,
    // where whole seconds would give 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(
        UpdateCheckHandler::deadline());
    std::ostringstream text;
    text << "the update service did not answer within " << seconds.count() << " seconds";
    return text.str();
  }
  if (error.status >= 400)
    return "the update service answered " + std::to_string(error.status);
  return error.message.empty() ? "the request failed" : error.message;
}

}  // namespace

std::chrono::milliseconds UpdateCheckHandler::deadline() {
  return std::chrono::milliseconds(deadlineMs.load());
}

void UpdateCheckHandler::setDeadlineForTesting(std::chrono::milliseconds deadline) {
  deadlineMs = deadline.count();
}

UpdateCheckHandler::UpdateCheckHandler(lanyte::SelectionStrategy strategy, uint32_t deviceId,
                                       std::string component)
    : strategy_(strategy), deviceId_(deviceId), component_(std::move(component)) {}

UpdateCheckHandler::~UpdateCheckHandler() {
  // A promise destroyed unanswered would make the waiting future throw broken_promise instead of
  // giving a MethodError.
  if (!answered_)
    answer(manifestInvalid("Network request failed while checking for updates: the request "
                           "ended without an answer"));
}

std::int32_t UpdateCheckHandler::onData(varnok::net::NetRequest* request, const char* data,
                                        std::size_t length) {
  // Tested before the chunk is appended, so the buffer never grows past the cap: a total of
  // exactly 4194304 bytes passes, one byte more is refused.
  if (buffer.size() + length > kMaxManifestBytes) {
    QUILL_LOG(Error) << "Launcher manifest is larger than " << kMaxManifestBytes << " bytes";
    return 1;
  }
  return DownloadToStringBufferHandler::onData(request, data, length);
}

UpdateCheckHandler::FinishAction UpdateCheckHandler::finalize(varnok::net::NetRequest* request) {
  // Setting a promise a second time throws, so a repeated call stops here.
  if (answered_)
    return FinishAction::failed;
  MethodResult<BoolResult> result = runUpdateCheck(*request);
  // Read before the move, which leaves result unusable.
  const bool ok = result.ok();
  answer(std::move(result));
  return ok ? FinishAction::finalized : FinishAction::failed;
}

// Each failure returns before the model is opened, so a failed check leaves the versions recorded
// earlier as they were.
MethodResult<BoolResult> UpdateCheckHandler::runUpdateCheck(
    const varnok::net::NetRequest& request) {
  if (request.error.result != varnok::net::NetResult::Success) {
    return manifestInvalid("Network request failed while checking for updates: " +
                           failureReason(request));
  }
  const lanyte::product manifest = lanyte::parseReleaseManifest(buffer);
  if (!manifest)
    return manifestInvalid("Launcher manifest was not valid while checking for updates.");
  const auto component = manifest->find(component_);
  if (component == manifest->end()) {
    return manifestInvalid("Launcher manifest did not contain the " + component_ +
                           " component while checking for updates.");
  }
  const lanyte::Release* release = lanyte::selectRelease(
      component->second, static_cast<std::int32_t>(strategy_), deviceId_);
  if (release == nullptr) {
    return manifestInvalid("Launcher manifest had no release of the " + component_ +
                           " component while checking for updates.");
  }
  // The model first: the page sees the versions before the answer settles its promise.
  model::Versions::WriteAccess versions;
  // The access ends when this function returns, which is before finalize calls answer; answering
  // from in here would reverse that order.
  model::VersionInfo& core = versions.get().core;
  // Any difference in name counts, not just a higher version: with core at 2.1 and a selected
  // release 2.0 the result is true.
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

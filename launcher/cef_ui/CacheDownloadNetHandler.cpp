/*
 * Ends one download by caching a successful non-empty body, completing the promise and then
 * calling done_, so a cache lookup made from done_ can already find the body.
 */
#include "launcher/cef_ui/CacheDownloadNetHandler.h"

#include <utility>

#include "common/src/net/NetRequest.h"
#include "launcher/cef_ui/InternalNetworkCache.h"

CacheDownloadNetHandler::CacheDownloadNetHandler(std::string url, Done done)
    : url_(std::move(url)), done_(std::move(done)) {}

varnok::net::NetHandler::FinishAction CacheDownloadNetHandler::finalize(
    varnok::net::NetRequest* request) {
  std::shared_ptr<const std::string> body;
  FinishAction action = FinishAction::failed;  // never retried: the page is waiting
  if (request->error.result == varnok::net::NetResult::Success && !buffer.empty()) {
    body = std::make_shared<const std::string>(std::move(buffer));
    InternalNetworkCache::instance().store(url_, body);
    promise_.set_value(std::nullopt);
    action = FinishAction::finalized;
  } else {
    promise_.set_value(model::LaunchError(model::LaunchErrors::FAILED_TO_DOWNLOAD));
  }
  // done_ is emptied before the call, so it runs at most once and its captures are released right
  // afterwards.
  if (done_) std::exchange(done_, nullptr)(std::move(body));
  return action;
}

#include "launcher/cef_ui/InternetProbeProvider.h"

#include <utility>

#include "common/src/net/NetHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "launcher/cef_ui/CachedContentProvider.h"
#include "launcher/cef_ui/bridge/InternetStateScript.h"

namespace {

// Discards the body and answers the page once, after the one attempt.
class ProbeHandler : public varnok::net::NetHandler {
 public:
  explicit ProbeHandler(std::shared_ptr<browser::ResourceRequest> request)
      : request_(std::move(request)) {}

  FinishAction finalize(varnok::net::NetRequest* probe) override {
    // A status of 0 means that no response arrived.
    if (probe->error.status <= 0) {
      request_->Stop();
      return FinishAction::failed;
    }
    browser::ResourceResponse response;
    response.mimeType = "text/plain";
    response.headers = {{"Access-Control-Allow-Origin", CachedContentProvider::kLauncherOrigin},
                        {"Cache-Control", "no-store"}};
    request_->Continue(std::move(response));
    return FinishAction::finalized;
  }

 private:
  std::shared_ptr<browser::ResourceRequest> request_;
};

}  // namespace

InternetProbeProvider::InternetProbeProvider(
    std::string serverRoot, const std::shared_ptr<varnok::net::NetQueue>& netQueue)
    : serverRoot_(std::move(serverRoot)), netQueue_(netQueue) {}

bool InternetProbeProvider::OnRequest(const std::shared_ptr<browser::ResourceRequest>& request) {
  if (request->url() != ui::InternetStateScript::kProbeUrl) return false;
  auto queue = netQueue_.lock();
  if (!queue || serverRoot_.empty()) {
    request->Stop();
    return true;
  }
  auto probe = std::make_shared<varnok::net::NetRequest>(serverRoot_);
  probe->timeoutMs = kTimeoutMs;
  // A redirect is an answer too.
  probe->followRedirects = false;
  // Nothing listening is the answer "offline", not a fault to report every half minute.
  probe->askingWhetherHostAnswers = true;
  probe->setHandler(std::make_shared<ProbeHandler>(request));
  queue->enqueue(std::move(probe));
  return true;
}

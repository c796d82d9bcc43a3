#pragma once

#include <memory>
#include <string>

#include "launcher/browser/ResourceManager.h"

namespace varnok::net {
class NetQueue;
}

// Answers the main page's internet probe (InternetStateScript::kProbeUrl): it asks the
// launcher-content server's root through the program's network queue, never a cache, and
// reads only whether an answer came. Any HTTP answer, whatever its status, is an empty 200
// (online); a refused, timed-out or unstarted connection fails the load (offline), and so does
// every probe once the network queue is gone or without a server root. A connection that could
// not be made is logged as the probe's answer, never sent as a crash report.
// One per browser's resource manager. OnRequest on the UI thread; answers come from the
// network queue's worker.
class InternetProbeProvider : public browser::ResourceProvider {
 public:
  // As long as the page waits for an answer before it gives up.
  static constexpr int kTimeoutMs = 15000;

  InternetProbeProvider(std::string serverRoot,
                        const std::shared_ptr<varnok::net::NetQueue>& netQueue);

  bool OnRequest(const std::shared_ptr<browser::ResourceRequest>& request) override;

 private:
  std::string serverRoot_;
  std::weak_ptr<varnok::net::NetQueue> netQueue_;
};

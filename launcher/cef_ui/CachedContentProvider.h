#pragma once

#include <memory>
#include <string>

#include "launcher/cef_ui/UIProvider.h"

namespace varnok::filesystem {
class base_filesystem;
}
namespace varnok::net {
class NetQueue;
}

// Serves launcher content: a request under the launcher-content base URL gets the body cached
// for its URL while fresh (InternalNetworkCache), else the body that the program's network
// queue downloads for it, else, when the download fails, the last body cached. A URL that was
// never downloaded and fails is stopped (the load fails); with the network queue gone every
// request is declined. Answers carry the CORS headers that let the launcher's own pages
// ("varnok://launcher") read them.
// One per browser's resource manager. OnRequest on the UI thread; answers come from the
// network queue's worker.
class CachedContentProvider : public UIProvider {
 public:
  static constexpr char kLauncherOrigin[] = "varnok://launcher";

  // `baseUrl` gets a '/' unless it ends with one or is empty (which matches every URL).
  CachedContentProvider(std::string baseUrl, varnok::filesystem::base_filesystem& filesystem,
                        const std::shared_ptr<varnok::net::NetQueue>& netQueue);

  bool OnRequest(const std::shared_ptr<browser::ResourceRequest>& request) override;
  // Launcher content is not extracted: nothing happens and nothing fails.
  std::optional<model::LaunchError> extractFile(
      const std::string& name, const varnok::filesystem::path& destination) override;

  // The build's launcher-content base URL, unless a test replaced it.
  static std::string defaultBaseUrl();
  // Replaces the build's base URL for providers made after the call; empty restores it.
  static void setDefaultBaseUrlForTesting(std::string url);

 private:
  bool queueDownload(const std::shared_ptr<browser::ResourceRequest>& request);
  // Answers with `body`, or with the cached body when it is null; stops without either.
  static void serve(const std::shared_ptr<browser::ResourceRequest>& request,
                    std::shared_ptr<const std::string> body);

  std::string baseUrl_;
  std::weak_ptr<varnok::net::NetQueue> netQueue_;
};

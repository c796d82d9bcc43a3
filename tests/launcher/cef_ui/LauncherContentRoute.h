#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/src/net/CurlApi.h"
#include "launcher/cef_ui/CachedContentProvider.h"
#include "launcher/cef_ui/InternalNetworkCache.h"
#include "launcher/core/io/NetworkAwareness.h"

namespace client {

// Launcher content served from `baseUrl` (a local fake) through an empty process-wide cache,
// with the network taken as alive; all of it undone when it goes. Make it before the engine
// and the network queue, on the test's thread.
class LauncherContentRoute {
 public:
  explicit LauncherContentRoute(const std::string& baseUrl) {
    EXPECT_TRUE(varnok::net::CurlApi::load());
    setNetworkAliveForTesting(true);
    InternalNetworkCache::instance().resetForTesting();
    CachedContentProvider::setDefaultBaseUrlForTesting(baseUrl);
  }
  ~LauncherContentRoute() {
    CachedContentProvider::setDefaultBaseUrlForTesting("");
    InternalNetworkCache::instance().resetForTesting();
    setNetworkAliveForTesting(std::nullopt);
  }
  LauncherContentRoute(const LauncherContentRoute&) = delete;
  LauncherContentRoute& operator=(const LauncherContentRoute&) = delete;
};

}  // namespace client

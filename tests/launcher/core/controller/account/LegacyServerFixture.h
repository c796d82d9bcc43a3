#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "common/src/build/BuildInfo.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/account/EndpointAPI.h"
#include "tests/fakes/FakeLegacyAccountServer.h"
#include "tests/launcher/core/controller/account/AccountsFixture.h"

// The accounts fixture with a fake legacy account server as both the production and the staging
// server (the staging one a second fake), and a network queue to reach them.
class LegacyServerFixture : public AccountsFixture {
 protected:
  LegacyServerFixture() {
    EXPECT_TRUE(varnok::net::CurlApi::load());
    queue = std::make_shared<varnok::net::NetQueue>();
    endpoint::registerModelTypes();
    BuildInfo info = buildInfo();
    info.accountAuthUrl = server.baseUrl();
    info.accountAuthStagingUrl = staging.baseUrl();
    previousBuildInfo = setBuildInfoForTesting(info);
  }
  ~LegacyServerFixture() override {
    // The queue goes before the fakes it talks to.
    queue.reset();
    endpoint::setRequestTimeoutForTesting(std::chrono::seconds(20));
    setBuildInfoForTesting(previousBuildInfo);
  }

  fakes::FakeLegacyAccountServer server;
  fakes::FakeLegacyAccountServer staging;
  std::shared_ptr<varnok::net::NetQueue> queue;
  BuildInfo previousBuildInfo;
};

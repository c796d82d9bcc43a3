/*
 * Runs each franchise service test against a local fake service. Construction sets a request
 * timeout, points both discovery addresses at the fake and empties the discovery cache;
 * destruction puts the kept values back. These settings are reached through free functions and
 * outlive a test, which is why the replaced values are stored. Tests send through queue_, collect
 * answers with await and finish with expectNoLeak, which searches the log for secrets.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "common/src/build/Constants.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/io/franchiseservices/FranchiseDiscovery.h"
#include "launcher/core/io/franchiseservices/FranchiseSession.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"
#include "tests/fakes/FakeFranchiseServices.h"
#include "tests/launcher/core/io/LogSearch.h"
#include "tests/launcher/core/io/SecretScan.h"

namespace franchisetest {

using namespace std::chrono_literals;
using fakes::FakeFranchiseServices;
using fakes::FakeResponse;
using io::franchiseservices::ServiceError;
using Route = fakes::FakeFranchiseServices::Route;

// Four times the 5000 ms request timeout set below, so a stuck request normally ends with its own
// error before await gives up.
inline constexpr auto kPatience = 20s;

// A fresh queue and a fake franchise service that both discovery addresses point at; the
// discovery cache is empty at the start and at the end.
class FranchiseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(varnok::net::CurlApi::load()); }

  // The initializers run in declaration order: franchise_ must exist before its discovery URLs are
  // read, and each setter hands back the value it replaces.
  FranchiseTest()
      : previousTimeout_(io::servicerequests::setRequestTimeoutForTesting(5000ms)),
        previousAddresses_(pointDiscoveryAt(franchise_.prodDiscoveryUrl(),
                                            franchise_.stageDiscoveryUrl())),
        queue_(std::make_shared<varnok::net::NetQueue>()) {
    io::franchiseservices::clearServiceUriCacheForTesting();
  }

  ~FranchiseTest() override {
    // The queue is released while franchise_, the service it talks to, still exists.
    queue_.reset();
    io::franchiseservices::clearServiceUriCacheForTesting();
    setServiceAddressesForTesting(previousAddresses_);
    io::servicerequests::setRequestTimeoutForTesting(previousTimeout_);
    fakes::SecretLedger::instance().clear();
  }

  // Points both discovery addresses elsewhere; returns the addresses they replace.
  static ServiceAddresses pointDiscoveryAt(const std::string& prod, const std::string& stage) {
    ServiceAddresses addresses = serviceAddresses();
    addresses.discoveryUrl = prod;
    addresses.discoveryStagingUrl = stage;
    return setServiceAddressesForTesting(addresses);
  }

  // Lets discovery name hosts of `domain` as well, until the test ends.
  static void allowDomain(const std::string& domain) {
    ServiceAddresses addresses = serviceAddresses();
    addresses.discoveryServiceDomains.push_back(domain);
    setServiceAddressesForTesting(addresses);
  }

  template <class T>
  static T await(std::future<T> future) {
    // A hung future is recorded as a failure and answered with a default value, so T must be
    // default constructible.
    if (future.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return T{};
    }
    return future.get();
  }

  void expectNoLeak() {
    expectNoSecretLeaked(log_, log_.records(),
                         std::filesystem::temp_directory_path() / "no-work-directory");
  }

  LogRecorder log_;
  FakeFranchiseServices franchise_;
  std::chrono::milliseconds previousTimeout_;
  ServiceAddresses previousAddresses_;
  std::shared_ptr<varnok::net::NetQueue> queue_;
};

}  // namespace franchisetest

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "tests/fakes/FakeGameServices.h"
#include "tests/launcher/core/io/LogSearch.h"
#include "tests/launcher/core/io/SecretScan.h"

namespace gameservicestest {

using namespace std::chrono_literals;
using fakes::FakeGameServices;
using fakes::FakeResponse;
using io::quillmereservices::ServiceError;
using Route = fakes::FakeGameServices::Route;

inline constexpr auto kPatience = 20s;
// Short enough for the time-out cases, long enough for any answer on loopback.
inline constexpr auto kTestTimeout = 2000ms;

// The answer of a call, failing the test when it takes longer than kPatience.
template <class T>
io::quillmereservices::ApiResponse<T> await(std::future<io::quillmereservices::ApiResponse<T>> future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return io::quillmereservices::ApiResponse<T>::failure(io::quillmereservices::ServiceError::NotSent);
  }
  return future.get();
}

// A client over a fresh queue, pointed at a fake game service; the log captured from the start.
class GameServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(varnok::net::CurlApi::load()); }

  GameServicesTest()
      : previousTimeout_(io::servicerequests::setRequestTimeoutForTesting(kTestTimeout)),
        previousSettings_(io::xalSettings()),
        queue_(std::make_shared<varnok::net::NetQueue>()),
        api_(apiAt(game_.baseUrl(), queue_)) {}

  ~GameServicesTest() override {
    api_.reset();
    queue_.reset();  // before the fakes it talks to
    io::setXalSettingsForTesting(previousSettings_);
    io::servicerequests::setRequestTimeoutForTesting(previousTimeout_);
    fakes::SecretLedger::instance().clear();
  }

  // A client whose production base address is `baseUrl`.
  static std::shared_ptr<io::quillmereservices::QuillmereServicesApi> apiAt(
      const std::string& baseUrl, const std::weak_ptr<varnok::net::NetQueue>& queue) {
    io::XalSettings settings = io::xalSettings();
    settings.servicesApiProductionUrl = baseUrl;
    const io::XalSettings previous = io::setXalSettingsForTesting(settings);
    auto api = io::quillmereservices::QuillmereServicesApi::create(queue);
    io::setXalSettingsForTesting(previous);
    return api;
  }

  // An access token of `user` as the fake's login issues it.
  std::string accessTokenOf(const std::string& user) {
    return game_.accessTokens().mint("access", user, std::chrono::seconds(3600));
  }

  void expectNoLeak() {
    expectNoSecretLeaked(log_, log_.records(),
                         std::filesystem::temp_directory_path() / "no-work-directory");
  }

  LogRecorder log_;
  fakes::FakeGameServices game_;
  std::chrono::milliseconds previousTimeout_;
  io::XalSettings previousSettings_;
  std::shared_ptr<varnok::net::NetQueue> queue_;
  std::shared_ptr<io::quillmereservices::QuillmereServicesApi> api_;
};

}  // namespace gameservicestest

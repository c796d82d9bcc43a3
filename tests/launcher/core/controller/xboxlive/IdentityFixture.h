#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "common/src/build/Constants.h"
#include "launcher/core/controller/xboxlive/UserIdentity.h"
#include "launcher/core/io/franchiseservices/FranchiseDiscovery.h"
#include "tests/fakes/FakeFranchiseServices.h"
#include "tests/fakes/FakeGameServices.h"
#include "tests/fakes/MintedTokens.h"
#include "tests/launcher/core/io/xal/XalFlowsRig.h"

// The gaming-services client with answers a test sets: by default Linux's "not supported".
class ScriptedGamecore : public io::gamecore::GamecoreApi {
 public:
  HRESULT getConnectivityLevel(ConnectivityHint& hint) override {
    std::lock_guard<std::mutex> lock(mutex);
    hint = answerHint;
    return answer;
  }
  void set(HRESULT result, ConnectivityHint hint) {
    std::lock_guard<std::mutex> lock(mutex);
    answer = result;
    answerHint = hint;
  }

 private:
  std::mutex mutex;
  HRESULT answer = static_cast<HRESULT>(0x80070032);
  ConnectivityHint answerHint;
};

// The sign-in flows rig (real stand-in, fake identity service, headless sign-in window) under a
// user identity, with the fake game services and franchise services, which take the Xbox tokens
// the library hands out. The test's own thread makes and ends it; the rig's end scans for
// leaked secrets.
class IdentityFixture : public ::testing::Test {
 protected:
  static constexpr auto kPatience = XalFlowsRig::kPatience;

  IdentityFixture() {
    io::XalSettings settings = io::xalSettings();
    settings.servicesApiProductionUrl = services.baseUrl();
    settings.servicesApiStagingUrl = services.baseUrl();
    previousSettings = io::setXalSettingsForTesting(settings);
    ServiceAddresses addresses = serviceAddresses();
    addresses.discoveryUrl = franchise.prodDiscoveryUrl();
    addresses.discoveryStagingUrl = franchise.stageDiscoveryUrl();
    previousAddresses = setServiceAddressesForTesting(addresses);
    io::franchiseservices::clearServiceUriCacheForTesting();
    netQueue = std::make_shared<varnok::net::NetQueue>();
    open();
  }
  ~IdentityFixture() override {
    close();
    netQueue.reset();
    setServiceAddressesForTesting(previousAddresses);
    io::setXalSettingsForTesting(previousSettings);
  }

  // Makes the worker and the identity over the rig's work directory, as the accounts
  // controller does; Xbox tokens the library hands out are made known to the fake services.
  void open() {
    worker = std::make_shared<io::xasync::TaskQueueWorker>();
    worker->start();
    servicesApi = io::quillmereservices::QuillmereServicesApi::create(netQueue);
    identity = std::make_shared<controller::UserIdentity>(&rig.filesystem, rig.work, servicesApi,
                                                          rig.saveThread, rig.tokens, worker,
                                                          gamecore);
    identity->initialize();
    identity->xalApi->getContext()->webViewFactory = rig.factory.function();
    std::weak_ptr<io::XalApi> api = identity->xalApi;
    identity->setTokenSourceForTesting([this, api](XalUserHandle user, const std::string& party,
                                                   bool force, io::XalApi::TokenCallback done) {
      ++tokenCalls;
      const auto facade = api.lock();
      if (!facade) {
        done(io::XalStatus::NotInitialized, "");
        return;
      }
      facade->getTokenAndSignature(user, party, force,
                                   [this, done](io::XalStatus status, std::string token) {
                                     if (status == io::XalStatus::Success)
                                       xboxTokens->accept(token, "alice", std::chrono::hours(1));
                                     done(status, std::move(token));
                                   });
    });
  }
  void close() {
    for (const auto& view : rig.factory.views())
      view->close();
    if (identity)
      identity->releaseXalUser();
    identity.reset();
    servicesApi.reset();
    worker.reset();
    // A view's delegate holds the context, whose storage writes its pending save when it goes.
    rig.factory.clear();
  }

  template <class T>
  T wait(std::future<T>& future) {
    if (future.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the identity never answered";
      return T{};
    }
    return future.get();
  }
  bool signInWithWindow(const std::string& name, io::XalStatus* status = nullptr) {
    rig.identity.armAccount(name);
    auto done = identity->startSignIn(false, status);
    return wait(done);
  }
  // Adds an account as the launcher does: a switch without target, with the window.
  bool addAccount(const std::string& name) {
    rig.identity.armAccount(name);
    io::XalStatus status = io::XalStatus::Success;
    auto added = identity->switchToAccountAsync(std::nullopt, &status, true, std::nullopt);
    return wait(added);
  }
  bool signInSilently(io::XalStatus* status = nullptr) {
    auto done = identity->startSignIn(true, status);
    return wait(done);
  }
  bool signOut(bool evict) {
    auto done = identity->signOutAsync(false, evict);
    return wait(done);
  }
  std::string xuid() {
    io::XalStatus status = io::XalStatus::Success;
    return identity->getUserId(status).value_or("");
  }
  bool logged(const std::string& text) { return rig.logged(text); }
  std::size_t loggedCount(const std::string& text) {
    std::size_t count = 0;
    for (const std::string& record : rig.lockedRecords())
      count += record.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
  // The last record that holds `text`, empty when none does.
  std::string lastRecordWith(const std::string& text) {
    const auto records = rig.lockedRecords();
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if (it->find(text) != std::string::npos)
        return *it;
    return std::string();
  }
  // Moves the identity's clocks `ahead` of the real ones.
  void advanceClocks(std::chrono::seconds ahead) {
    identity->setClocksForTesting(
        [ahead] { return std::chrono::steady_clock::now() + ahead; },
        [ahead] {
          return std::chrono::time_point_cast<io::franchiseservices::Ticks>(
              std::chrono::system_clock::now() + ahead);
        });
  }

  XalFlowsRig rig;
  std::shared_ptr<fakes::MintedTokens> xboxTokens = std::make_shared<fakes::MintedTokens>();
  fakes::FakeGameServices services{fakes::FakeGameServices::Options{nullptr, xboxTokens}};
  fakes::FakeFranchiseServices franchise{
      fakes::FakeFranchiseServices::Options{{}, xboxTokens, std::chrono::seconds(3600)}};
  io::XalSettings previousSettings;
  ServiceAddresses previousAddresses;
  std::shared_ptr<varnok::net::NetQueue> netQueue;
  std::shared_ptr<ScriptedGamecore> gamecore = std::make_shared<ScriptedGamecore>();
  std::shared_ptr<io::xasync::TaskQueueWorker> worker;
  // The game-services client the identity logs in with, as the accounts controller shares it.
  std::shared_ptr<io::quillmereservices::QuillmereServicesApi> servicesApi;
  std::shared_ptr<controller::UserIdentity> identity;
  std::atomic<int> tokenCalls{0};
};

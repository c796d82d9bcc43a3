#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/io/NetworkAwareness.h"
#include "launcher/core/io/xal/RequestFailureCache.h"
#include "launcher/core/io/xal/XalApi.h"
#include "launcher/core/io/xal/XalMultiUserStorage.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "launcher/xal/XalSettings.h"
#include "tests/fakes/FakeIdentityService.h"
#include "tests/launcher/core/io/LogRecorder.h"
#include "tests/launcher/core/io/LogSearch.h"
#include "tests/launcher/core/io/SecretScan.h"
#include "tests/launcher/core/io/xal/HeadlessWebView.h"
#include "tests/launcher/core/io/xal/MemoryTokenStorage.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

// The facade over the real stand-in, its worker and a multi-user storage in a temporary work
// directory, talking to a fake identity service, with the headless web view as the sign-in
// window unless the test hands the context another factory. Ends with the secret-ledger scan of
// everything logged. A member or base of a test: the test's own thread makes and ends it.
class XalFlowsRig {
 public:
  struct SignIn {
    io::XalStatus status = io::XalStatus::Unhandled;
    XalUserHandle user = nullptr;
  };

  static constexpr auto kPatience = std::chrono::seconds(30);
  static constexpr const char* kServicesParty = "rp://services.test/";
  static constexpr const char* kPlayFabParty = "rp://playfab.test/";

  XalFlowsRig() {
    EXPECT_TRUE(varnok::net::CurlApi::load());
    std::filesystem::create_directories(environment.root() / "work");
    installLogSink([this](std::string_view record) {
      std::lock_guard<std::mutex> lock(recordsMutex);
      records.emplace_back(record);
    });
    io::RequestFailureCache::instance().clear();
    xal::setIdentityServiceUrlForTesting(identity.baseUrl());
    io::XalHttpHook::setSisuAuthorizeUrlForTesting(identity.baseUrl() + "/authorize");
    io::XalSettings settings = io::xalSettings();
    settings.servicesRelyingParty = kServicesParty;
    settings.playFabRelyingParty = kPlayFabParty;
    previousSettings = io::setXalSettingsForTesting(settings);
    saveThread->start();
  }

  ~XalFlowsRig() {
    for (const auto& view : factory.views())
      view->close();
    closeApi();
    // A view's delegate holds the context, whose storage saves with the filesystem.
    factory.clear();
    setNetworkAliveForTesting(std::nullopt);
    xal::setRequestTimeoutSecondsForTesting(30);
    io::setXalSettingsForTesting(previousSettings);
    saveThread->stop();
    expectNoSecretLeaked(log, lockedRecords(), environment.root() / "work");
  }

  // Makes the worker and the facade, as start-up and the identity layer do.
  void openApi() {
    worker = std::make_shared<io::xasync::TaskQueueWorker>();
    worker->start();
    api = std::make_shared<io::XalApi>(&filesystem, work, saveThread, tokens, worker);
    api->getContext()->webViewFactory = factory.function();
    api->getContext()->cleanupCookiesCallback = [this] { ++cookieCleanups; };
  }
  void closeApi() {
    if (api)
      api->shutdown();
    for (XalUserHandle user : users)
      XalUserCloseHandle(user);
    users.clear();
    api.reset();
    worker.reset();
  }

  // Ends the facade and everything that holds its context (the sign-in windows), so that the
  // storage writes its file, and makes a new one over the same work directory: a restart.
  void restartApi() {
    for (const auto& view : factory.views())
      view->close();
    closeApi();
    factory.clear();
    openApi();
  }

  // Starts a sign-in whose callback must run exactly once; the future holds what it gave.
  template <class Start>
  std::future<SignIn> beginSignIn(Start start) {
    struct Answer {
      std::promise<SignIn> promise;
      std::atomic<int> calls{0};
    };
    auto answer = std::make_shared<Answer>();
    start([answer](io::XalStatus status, XalUserHandle user) {
      if (answer->calls++ == 0)
        answer->promise.set_value({status, user});
      else
        ADD_FAILURE() << "the sign-in called back again, with status " << static_cast<int>(status);
    });
    return answer->promise.get_future();
  }
  // What a sign-in gave, waiting for it; its user is closed at the end.
  SignIn takeSignIn(std::future<SignIn>& result) {
    if (result.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the sign-in never called back";
      return {};
    }
    SignIn signIn = result.get();
    if (signIn.user)
      users.push_back(signIn.user);
    return signIn;
  }
  template <class Start>
  SignIn waitForSignIn(Start start) {
    auto result = beginSignIn(start);
    return takeSignIn(result);
  }
  SignIn signInSilently() {
    return waitForSignIn([this](auto callback) { api->trySignInSilently(callback); });
  }
  SignIn signInWithUi() {
    return waitForSignIn([this](auto callback) { api->signInWithUi(callback); });
  }
  SignIn switchAccount(XalUserHandle current, std::optional<std::string> target, bool ui) {
    return waitForSignIn([&](auto callback) { api->switchAccount(current, target, ui, callback); });
  }
  // Signs "alice" (or another seeded account) in with the window.
  SignIn signInAs(const std::string& name) {
    identity.armAccount(name);
    return signInWithUi();
  }
  // Adds an account as the launcher does: a switch without target, with the window.
  SignIn addAccount(const std::string& name) {
    identity.armAccount(name);
    return switchAccount(nullptr, std::nullopt, true);
  }

  std::pair<io::XalStatus, std::string> token(XalUserHandle user,
                                              const std::string& party,
                                              bool force) {
    std::promise<std::pair<io::XalStatus, std::string>> done;
    auto result = done.get_future();
    api->getTokenAndSignature(user, party, force, [&](io::XalStatus status, std::string text) {
      done.set_value({status, std::move(text)});
    });
    return wait(result);
  }
  io::XalStatus status(std::function<void(io::XalApi::StatusCallback)> start) {
    std::promise<io::XalStatus> done;
    auto result = done.get_future();
    start([&](io::XalStatus value) { done.set_value(value); });
    return wait(result);
  }
  io::XalStatus signOut(XalUserHandle user, bool evict) {
    // A successful sign-out closes the handle; the fixture must not close it again.
    const io::XalStatus result =
        status([&](auto callback) { api->signOut(user, callback, evict); });
    if (result == io::XalStatus::Success)
      forget(user);
    return result;
  }
  void forget(XalUserHandle user) {
    std::erase(users, user);
  }

  template <class T>
  T wait(std::future<T>& result) {
    if (result.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the call never called back";
      return T{};
    }
    return result.get();
  }

  std::string xuidOf(const std::string& name) const {
    return std::to_string(identity.account(name).xuid);
  }
  std::string clientId() const { return io::xalSettings().clientId; }
  std::string userKey(const std::string& name, const std::string& key) const {
    return xuidOf(name) + "|Xal.Production." + clientId() + ".User." + key;
  }
  io::XalStorageData storageData() {
    return static_cast<io::XalMultiUserStorage&>(api->getContext()->storageForTesting())
        .dataForTesting();
  }
  std::vector<std::string> lockedRecords() {
    std::lock_guard<std::mutex> lock(recordsMutex);
    return records;
  }
  bool logged(const std::string& text) { return anyContains(lockedRecords(), text); }

  ScopedEnvironment environment;
  LogRecorder log;
  std::mutex recordsMutex;
  std::vector<std::string> records;  // guarded by recordsMutex
  fakes::FakeIdentityService identity;
  HeadlessWebViewFactory factory;
  std::atomic<int> cookieCleanups{0};
  varnok::filesystem::posix_filesystem filesystem;
  varnok::filesystem::path work{(environment.root() / "work").string()};
  std::shared_ptr<EventThread> saveThread = EventThread::create();
  std::shared_ptr<MemoryTokenStorage> tokens = std::make_shared<MemoryTokenStorage>();
  io::XalSettings previousSettings;
  std::shared_ptr<io::xasync::TaskQueueWorker> worker;
  std::shared_ptr<io::XalApi> api;
  std::vector<XalUserHandle> users;  // handles the test got; closed at the end
};

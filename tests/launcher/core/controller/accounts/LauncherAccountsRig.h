#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/src/build/BuildInfo.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/io/xal/RequestFailureCache.h"
#include "launcher/core/io/xal/XalHttpHook.h"
#include "launcher/core/io/xasync/TaskQueueWorker.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/xal/XalSettings.h"
#include "tests/fakes/FakeFranchiseServices.h"
#include "tests/fakes/FakeGameServices.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/FakeIdentityService.h"
#include "tests/fakes/FakeLegacyAccountServer.h"
#include "tests/fakes/FakeTelemetryEvents.h"
#include "tests/fakes/MintedTokens.h"
#include "tests/launcher/core/controller/accounts/AccountStore.h"
#include "tests/launcher/core/controller/accounts/FakeServiceAddresses.h"
#include "tests/launcher/core/controller/xboxlive/IdentityFixture.h"
#include "tests/launcher/core/io/LogRecorder.h"
#include "tests/fakes/SecretLedger.h"
#include "tests/support/environment/RecordedCrashEvents.h"
#include "common/src/utils/SentryAPI.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

// The launcher controller of the browser process with its accounts controller, as start-up
// makes it (its own token storage "QML" on the platform's credential store, a task-queue
// worker), in a temporary home, against the fakes of every service a Microsoft sign-in reaches:
// the identity service (whose Xbox tokens the game and franchise services take), the game
// services with a profile for "alice", the franchise services with a voting event, the legacy
// account server with its test accounts and a launcher-content fake serving
// accountMigration.json. Ends with the secret-ledger scan of
// everything logged and the work directory. The test's own thread makes and ends it.
class LauncherAccountsRig {
 public:
  static constexpr const char* kVotingEvent = "e1";

  LauncherAccountsRig() {
    EXPECT_TRUE(varnok::net::CurlApi::load());
    netQueue = std::make_shared<varnok::net::NetQueue>();  // once the transfer library is in
    model::registerModelTypes();
    std::filesystem::create_directories(environment.root() / "work");
    installLogSink([this](std::string_view record) {
      std::lock_guard<std::mutex> lock(recordsMutex);
      records.emplace_back(record);
    });
    io::RequestFailureCache::instance().clear();
    xal::setIdentityServiceUrlForTesting(identity.baseUrl());
    io::XalHttpHook::setSisuAuthorizeUrlForTesting(identity.baseUrl() + "/authorize");
    franchise.openVotingEvent(kVotingEvent);
    services.addUser(xuidOf("alice"), fakes::FakeGameServices::Profile{"p-alice", "Rowan", {}, {}});
    BuildInfo build = buildInfo();
    build.accountAuthUrl = legacyServer.baseUrl();
    build.accountAuthStagingUrl = legacyServer.baseUrl();
    previousBuild = setBuildInfoForTesting(build);
    resetStore();
  }

  ~LauncherAccountsRig() {
    release();
    resetStore();
    setBuildInfoForTesting(previousBuild);
    expectNoSecretLeaked();
  }

  // The secret-ledger scan of the log, the breadcrumbs, the crash events and the work
  // directory. The game services here know their users by XUID and count user names as
  // secrets, but an XUID is none (the accounts file holds it): those are not leaks.
  void expectNoSecretLeaked() {
    std::vector<std::string> texts = lockedRecords();
    for (const std::string& crumb : log.breadcrumbs())
      texts.push_back(crumb);
    for (const SentryAPI::CapturedEvent& event : testsupport::recordedCrashEvents())
      texts.push_back(event.message + "\n" + event.body);
    std::vector<std::string> leaked = fakes::findLeakedSecrets(environment.root() / "work", texts);
    std::erase_if(leaked, [this](const std::string& secret) {
      return secret == xuidOf("alice") || secret == xuidOf("bob");
    });
    EXPECT_EQ(leaked, std::vector<std::string>{});
    fakes::SecretLedger::instance().clear();
  }

  // Makes the launcher controller and registers its methods; whoever starts it (a UI host)
  // also shuts it down.
  std::shared_ptr<controller::LauncherController> make() {
    worker = std::make_shared<io::xasync::TaskQueueWorker>();
    worker->start();
    launcher = std::make_shared<controller::LauncherController>(
        filesystem, work, std::nullopt, std::nullopt, nullptr, netQueue, worker, gamecore, true);
    launcher->registerMethods();
    return launcher;
  }
  // Makes and starts the launcher controller (the silent sign-in of the active account
  // begins); `prepare` sets its UI callbacks before the start, as the UI host does.
  std::shared_ptr<controller::LauncherController> open(
      const std::function<void(controller::LauncherController&)>& prepare) {
    make();
    prepare(*launcher);
    launcher->start();
    started = true;
    return launcher;
  }
  // Shuts the controller down (when this started it) and releases it, then the worker, as the
  // launcher's exit does.
  void release() {
    if (launcher && started)
      launcher->shutdown();
    started = false;
    launcher.reset();
    if (worker)
      worker->shutdown();
    worker.reset();
  }
  // A quit and a new start: the store as a new process finds it, empty until the file loads.
  std::shared_ptr<controller::LauncherController> restart(
      const std::function<void(controller::LauncherController&)>& prepare) {
    release();
    resetStore();
    return open(prepare);
  }

  static void resetStore() { resetAccountStore(); }
  static model::accounts::AccountData store() { return accountStore(); }
  std::string xuidOf(const std::string& name) const {
    return std::to_string(identity.account(name).xuid);
  }
  std::vector<std::string> lockedRecords() {
    std::lock_guard<std::mutex> lock(recordsMutex);
    return records;
  }

  ScopedEnvironment environment;
  LogRecorder log;
  std::mutex recordsMutex;
  std::vector<std::string> records;  // guarded by recordsMutex
  std::shared_ptr<fakes::MintedTokens> xboxTokens = std::make_shared<fakes::MintedTokens>();
  fakes::FakeIdentityService identity{fakes::FakeIdentityService::Options{
      fakes::FakeIdentityService::testAccounts(), 0, false, xboxTokens}};
  fakes::FakeGameServices services{fakes::FakeGameServices::Options{nullptr, xboxTokens}};
  fakes::FakeFranchiseServices franchise{
      fakes::FakeFranchiseServices::Options{{}, xboxTokens, std::chrono::seconds(3600)}};
  fakes::FakeTelemetryEvents telemetryEvents{services.server()};
  fakes::FakeHttpService content;
  fakes::FakeLegacyAccountServer legacyServer;
  FakeServiceAddresses addresses{services.baseUrl(), franchise, content};
  BuildInfo previousBuild;
  varnok::filesystem::posix_filesystem filesystem;
  varnok::filesystem::path work{(environment.root() / "work").string()};
  std::shared_ptr<varnok::net::NetQueue> netQueue;
  std::shared_ptr<ScriptedGamecore> gamecore = std::make_shared<ScriptedGamecore>();
  std::shared_ptr<io::xasync::TaskQueueWorker> worker;
  std::shared_ptr<controller::LauncherController> launcher;
  bool started = false;
};

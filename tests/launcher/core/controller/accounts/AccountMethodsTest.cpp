/*
 * Runs the account methods end to end against fakes: tests call them by name with JSON text, then
 * look at the answer, the account store, the secure storage, the accounts file and the requests
 * that the fakes received. The fixture's open() and close() are the start and the end of one
 * launcher run, and restart() joins them over the same files. The account store is shared by the
 * whole process, so it is emptied around every test and between runs. Tests that hold back a
 * fake's answers run the operation on another thread and let the answers go before they collect
 * its result. Direct changes to the store go through a WriteAccess, kept in a short scope so that
 * later calls can have the store.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <asio/post.hpp>

#include <algorithm>
#include <functional>
#include <atomic>
#include <future>
#include <fstream>
#include <iterator>
#include <thread>
#include <memory>
#include <string>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/threading/EventThread.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/controller/BaseController.h"
#include "launcher/core/controller/MethodCallRunner.h"
#include "launcher/core/controller/accounts/ActiveXuid.h"
#include "launcher/core/controller/accounts/MigrationDates.h"
#include "launcher/core/controller/accounts/UnifiedAccounts.h"
#include "launcher/core/controller/account/AccountsPlace.h"
#include "launcher/core/game/launch/LaunchUser.h"
#include "launcher/core/io/franchiseservices/FranchiseDiscovery.h"
#include "launcher/core/io/telemetry/IdentityServicesToken.h"
#include "launcher/core/io/xal/RequestFailureCache.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "launcher/xal/XalSession.h"
#include "launcher/xal/XalSettings.h"
#include "launcher/xal/XalUserObject.h"
#include "tests/fakes/FakeFranchiseServices.h"
#include "tests/fakes/FakeGameServices.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/FakeLegacyAccountServer.h"
#include "tests/fakes/FakeTelemetryEvents.h"
#include "tests/fakes/MintedTokens.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/core/controller/accounts/AccountStore.h"
#include "tests/launcher/core/controller/accounts/FakeServiceAddresses.h"
#include "tests/launcher/core/controller/xboxlive/IdentityFixture.h"
#include "tests/launcher/core/io/xal/XalFlowsRig.h"
#include "tests/support/environment/RecordedCrashEvents.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

using controller::MethodAnswer;
using controller::MethodErrorCodes;
using controller::UnifiedAccounts;

// The accounts controller as the launcher makes it, over the sign-in flows rig (the real
// library stand-in, the fake identity service, the headless sign-in window), the fake game and
// franchise services, and a launcher-content fake serving accountMigration.json. Its ten methods
// are called by name through a method table, as the page calls them.
class AccountMethodsTest : public ::testing::Test {
 protected:
  // The account addresses of the build must name the fake legacy server before open() makes a
  // controller, and the store is emptied first because an earlier test may have left accounts in
  // it.
  AccountMethodsTest() {
    BuildInfo build = buildInfo();
    build.accountAuthUrl = legacyServer.baseUrl();
    build.accountAuthStagingUrl = legacyServer.baseUrl();
    previousBuild = setBuildInfoForTesting(build);
    resetStore();
    open();
  }
  // Undoes the constructor in reverse order. The controller goes first, while the fakes and the
  // changed build info are still there for whatever it sends as it ends.
  ~AccountMethodsTest() override {
    close();
    resetStore();
    setBuildInfoForTesting(previousBuild);
  }

  static void resetStore() { resetAccountStore(); }
  static model::accounts::AccountData store() { return accountStore(); }

  // Starts one run: a worker, a controller on top of it, the hooks through which the fixture
  // watches it, and a new method table. The rig's storage, file system and threads are passed in
  // again each time, which is how a later run finds what an earlier one saved.
  void open() {
    worker = std::make_shared<io::xasync::TaskQueueWorker>();
    worker->start();
    accounts = std::make_shared<UnifiedAccounts>(&rig.filesystem, rig.saveThread, rig.work,
                                                 netQueue, rig.tokens, worker, gamecore);
    accounts->init();
    accounts->setXalWebViewFactory(rig.factory.function());
    // The callback captures the fixture, so the controller must be dropped before the fixture's
    // members are. Events of other names pass uncounted.
    accounts->setSendCustomEventCallback([this](const std::string& name) {
      if (name == "ACCOUNT_DATA_EVENT")
        ++events;
    });
    const auto identity = accounts->msaAccounts()->userIdentity();
    // Held weakly so that the hook does not keep the facade alive by itself. When the facade is
    // gone, lock() gives null and the request is answered with NotInitialized and an empty token,
    // so the caller still hears back.
    std::weak_ptr<io::XalApi> api = identity->xalApi;
    identity->setTokenSourceForTesting([this, api](XalUserHandle user, const std::string& party,
                                                   bool force, io::XalApi::TokenCallback done) {
      const auto facade = api.lock();
      if (!facade) {
        done(io::XalStatus::NotInitialized, "");
        return;
      }
      facade->getTokenAndSignature(user, party, force,
                                   [this, done](io::XalStatus status, std::string token) {
                                     // A token that the identity fake issued is made known to the
                                     // game and franchise fakes before done() passes it on, since
                                     // the caller may use it at once. Each one is entered as
                                     // "alice", whoever signed in, and for one hour.
                                     if (status == io::XalStatus::Success)
                                       xboxTokens->accept(token, "alice", std::chrono::hours(1));
                                     done(status, std::move(token));
                                   });
    });
    // close() leaves this table in place, so methods can still be found and called after the
    // controller has gone. The next open() replaces it.
    table = std::make_unique<controller::BaseController>();
    UnifiedAccounts::registerMethods(*table, accounts);
  }
  // Ends one run. A second call finds a null controller, an empty worker and no windows, so a test
  // may close the run itself and leave the destructor to do it again.
  void close() {
    for (const auto& view : rig.factory.views())
      view->close();
    // This needs a living controller, so it comes before the reset. It gives the telemetry its
    // "services_latency" event, which the telemetry test waits for.
    if (accounts)
      accounts->reportServicesLatency();
    // The controller is released ahead of the worker that it was given.
    accounts.reset();
    worker.reset();
    rig.factory.clear();
  }
  // A restart: a new controller over the same work directory and storage.
  void restart() {
    // Emptying the store between the two runs means that what the new controller knows about
    // accounts has to come from the accounts file and the secure storage.
    close();
    resetStore();
    open();
  }

  // Blocks until the answer is there. A test that holds back the responses a method waits for must
  // therefore call this from another thread.
  MethodAnswer call(const std::string& name, const std::string& parameters = "{}") {
    return controller::runMethodCall(table->findMethod(name), name, parameters);
  }
  Json::Value resultOf(const MethodAnswer& answer) { return json_test::parsed(answer.result); }
  // Returns the id under which the launcher stores the account, which is not the XUID that xuid()
  // gives. The check is an EXPECT because gtest's ASSERT macros can be used only in functions that
  // return void.
  std::string signInAlice() {
    rig.identity.armAccount("alice");
    const MethodAnswer answer = call("loginWithXbox");
    EXPECT_TRUE(answer.success) << (answer.error ? answer.error->errorMessage : "");
    return resultOf(answer)["id"].asString();
  }
  // The counterpart for a legacy account: the credentials go to the fake legacy server and no
  // sign-in window is involved. The new account becomes the active one.
  std::string signInRowan() {
    const MethodAnswer answer = call(
        "loginWithCredentials",
        R"({"username":"rowan@example.test","password":"correct horse","keepMeLoggedIn":true})");
    EXPECT_TRUE(answer.success) << (answer.error ? answer.error->errorMessage : "");
    return resultOf(answer)["id"].asString();
  }
  // Reads the file anew on each call, so it shows what has been saved up to now. A file that
  // cannot be opened gives an empty string.
  std::string accountsFile() {
    std::ifstream in((rig.environment.root() / "work" / "launcher_accounts.json").string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The storage's keys that hold something of `id`'s account or of the user `xuid`.
  std::vector<std::string> keysOf(const std::string& id, const std::string& user) {
    std::vector<std::string> keys;
    // An account's secret lies under its local id, matched whole, while the library's keys start
    // with the user's XUID and a bar. For the user "12" the prefix is "12|", so "12|x" matches and
    // "123|x" does not. An empty user is left out, as its prefix would be a bare "|".
    for (const auto& [key, value] : rig.tokens->values())
      if (key == id || (!user.empty() && key.rfind(user + "|", 0) == 0))
        keys.push_back(key);
    return keys;
  }
  // The user whom the sign-in library holds, or "" when there is none. This is separate from the
  // store's active account, and several tests make the two disagree on purpose. The status is
  // required by the call but not looked at.
  std::string xuid() {
    io::XalStatus status = io::XalStatus::Success;
    return accounts->msaAccounts()->userIdentity()->getUserId(status).value_or("");
  }

  // Members are built in this order and destroyed in reverse, and the order matters: the game and
  // franchise fakes take xboxTokens, telemetryEvents takes the server inside services, and
  // addresses takes the addresses of three fakes above it.
  XalFlowsRig rig;
  // One object shared by three parties: the hook in open() enters tokens, and the game and
  // franchise fakes look up there whose token a request carries.
  std::shared_ptr<fakes::MintedTokens> xboxTokens = std::make_shared<fakes::MintedTokens>();
  fakes::FakeGameServices services{fakes::FakeGameServices::Options{nullptr, xboxTokens}};
  fakes::FakeFranchiseServices franchise{
      fakes::FakeFranchiseServices::Options{{}, xboxTokens, std::chrono::seconds(3600)}};
  fakes::FakeTelemetryEvents telemetryEvents{services.server()};
  fakes::FakeHttpService content;
  FakeServiceAddresses addresses{services.baseUrl(), franchise, content};
  fakes::FakeLegacyAccountServer legacyServer;
  // The values that the constructor replaced. The destructor puts them back, because the build
  // info is shared by the whole process.
  BuildInfo previousBuild;
  std::shared_ptr<varnok::net::NetQueue> netQueue = std::make_shared<varnok::net::NetQueue>();
  std::shared_ptr<ScriptedGamecore> gamecore = std::make_shared<ScriptedGamecore>();
  std::shared_ptr<io::xasync::TaskQueueWorker> worker;
  std::shared_ptr<UnifiedAccounts> accounts;
  std::unique_ptr<controller::BaseController> table;
  // Atomic because the controller may raise the event on a thread other than the test's.
  std::atomic<int> events{0};
};

TEST_F(AccountMethodsTest, AMicrosoftSignInStoresTheAccountWithoutItsSecrets) {
  rig.identity.armAccount("alice");
  const MethodAnswer answer = call("loginWithXbox");
  ASSERT_TRUE(answer.success) << answer.error->errorMessage;
  const Json::Value account = resultOf(answer);
  EXPECT_EQ(account["type"].asString(), "Xbox");
  // Searching backwards from position 0 can match only at the very start, so this is a test for
  // the prefix.
  EXPECT_EQ(account["avatar"].asString().rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(events.load(), 1);
  const std::string localId = account["id"].asString();
  EXPECT_EQ(store().activeAccountLocalId, std::optional<std::string>(localId));
  std::ifstream in((rig.environment.root() / "work" / "launcher_accounts.json").string());
  // The extra parentheses around the first iterator keep the compiler from reading this line as
  // the declaration of a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Json::Value file = json_test::parsed(text);
  // The file keeps an empty string where the access token would be. The secret itself is found in
  // the secure storage under the account's local id, as the next check shows.
  EXPECT_EQ(file["accounts"][localId]["accessToken"].asString(), "");
  EXPECT_TRUE(rig.tokens->get(localId).has_value());
}

TEST_F(AccountMethodsTest, AClosedSignInWindowKeepsTheActiveAccount) {
  const std::string alice = signInAlice();
  const std::string aliceXuid = xuid();
  rig.factory.mode = HeadlessWebView::Mode::Cancel;
  // Alice's sign-in raised an event of its own, so the count starts again here.
  events = 0;
  const MethodAnswer answer = call("loginWithXbox");
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->errorCode, MethodErrorCodes::XAL_SIGN_IN_CANCELLED);
  // A sign-in that the user cancels still raises the event once, although neither the active
  // account nor the library's user changes.
  EXPECT_EQ(events.load(), 1);
  EXPECT_EQ(store().activeAccountLocalId, std::optional<std::string>(alice));
  EXPECT_EQ(xuid(), aliceXuid);
}

TEST_F(AccountMethodsTest, SwitchingToTheActiveOrAnUnknownAccount) {
  const std::string alice = signInAlice();
  // From here the two outcomes differ in their events: switching to the account that is already
  // active succeeds without one, while an unknown id fails and raises one.
  events = 0;
  const MethodAnswer same = call("switchAccount", R"({"id":")" + alice + R"("})");
  ASSERT_TRUE(same.success);
  EXPECT_EQ(resultOf(same)["id"].asString(), alice);
  EXPECT_EQ(events.load(), 0);
  const MethodAnswer unknown = call("switchAccount", R"({"id":"nobody"})");
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->errorCode, MethodErrorCodes::NO_SUCH_ACCOUNT);
  EXPECT_EQ(events.load(), 1);
  EXPECT_EQ(store().activeAccountLocalId, std::optional<std::string>(alice));
}

TEST_F(AccountMethodsTest, LogoutRemovesTheAccountAndItsSecret) {
  const std::string alice = signInAlice();
  ASSERT_TRUE(call("logoutAccount", R"({"id":")" + alice + R"("})").success);
  EXPECT_TRUE(store().accounts.empty());
  EXPECT_FALSE(store().activeAccountLocalId.has_value());
  EXPECT_FALSE(rig.tokens->get(alice).has_value());
  // The logout also signs the user out of the library; taking the account off the list alone would
  // leave an XUID here.
  EXPECT_EQ(xuid(), "");
  const MethodAnswer unknown = call("logoutAccount", R"({"id":"nobody"})");
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->errorCode, MethodErrorCodes::NO_SUCH_ACCOUNT);
}

TEST_F(AccountMethodsTest, ARestartSignsInSilently) {
  const std::string alice = signInAlice();
  restart();
  accounts->silentLogon();
  // The first account data of a run carries the outcome of the silent sign-in, so an empty error
  // list means that it worked.
  const MethodAnswer answer = call("getAccountData");
  ASSERT_TRUE(answer.success);
  const Json::Value data = resultOf(answer);
  EXPECT_TRUE(data["errors"].empty()) << answer.result;
  EXPECT_EQ(data["activeAccount"].asString(), alice);
  EXPECT_EQ(data["accounts"].size(), 1u);
  EXPECT_EQ(data["migration"]["migrationStarts"].asString(), "a");
  // close() cleared the list of windows, so one found here would have been opened during this run.
  EXPECT_TRUE(rig.factory.views().empty()) << "no window on a silent sign-in";
}

TEST_F(AccountMethodsTest, ASilentSignInAfterTheUserSignedInKeepsThatSignIn) {
  // The start-up sign-in waits for the store while the user signs in from the page.
  const std::string alice = signInAlice();
  // The library already has a user at this point. The silent sign-in must accept her and neither
  // report an error nor change the active account.
  accounts->silentLogon();
  const Json::Value data = resultOf(call("getAccountData"));
  EXPECT_TRUE(data["errors"].empty()) << data.toStyledString();
  EXPECT_EQ(data["activeAccount"].asString(), alice);
}

TEST_F(AccountMethodsTest, AFailedSilentSignInIsTheFirstAnswersOnlyError) {
  const std::string alice = signInAlice();
  restart();
  // The restart has loaded the store from the file again, so the account can be looked up here.
  // Its remoteId is the XUID as text, and the fake wants a number. With her refresh keys revoked
  // the service refuses her outright, which is why the account loses its active place.
  rig.identity.revokeRefreshKeys(std::stoull(store().accounts.at(alice).remoteId));
  accounts->silentLogon();
  const Json::Value data = resultOf(call("getAccountData"));
  ASSERT_EQ(data["errors"].size(), 1u) << data.toStyledString();
  EXPECT_EQ(data["errors"][0]["errorCode"].asString(), "SILENT_SIGNIN_FAILED");
  EXPECT_FALSE(data.isMember("activeAccount"));
  // The first answer takes the stored error with it, so the page is told of one failed start once
  // and not on every poll.
  EXPECT_TRUE(resultOf(call("getAccountData"))["errors"].empty()) << "taken once";
  // A further run shows that the sign-out was saved: the account does not become active again at
  // the next start.
  restart();
  accounts->silentLogon();
  EXPECT_FALSE(resultOf(call("getAccountData")).isMember("activeAccount")) << "signed out";
}

TEST_F(AccountMethodsTest, AStartThatCannotReachTheIdentityServiceKeepsTheAccountSignedIn) {
  const std::string alice = signInAlice();
  const std::string aliceXuid = xuid();
  // Gives an address at which connections are refused, for the case where the service cannot be
  // reached at all.
  fakes::RefusingPort refusing;
  struct Case {
    const char* name;
    std::function<void()> hiccup;
  };
  // Each entry sets up one kind of trouble that says nothing about whether the account is still
  // valid. The three status codes are returned for one request to "/token".
  const Case cases[] = {
      {"503", [&] { rig.identity.failPath("/token", 503, 1); }},
      {"500", [&] { rig.identity.failPath("/token", 500, 1); }},
      {"429", [&] { rig.identity.failPath("/token", 429, 1); }},
      {"a time-out",
       [&] {
         // The client gives up after one second and the fake answers after three, so the request
         // times out.
         xal::setRequestTimeoutSecondsForTesting(1);
         rig.identity.setDelay(std::chrono::seconds(3));
       }},
      {"a refused connection",
       [&] { xal::setIdentityServiceUrlForTesting(refusing.url("")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trouble must be in place before the new run starts, since the silent sign-in is what has
    // to meet it.
    c.hiccup();
    restart();
    accounts->silentLogon();
    const Json::Value hiccup = resultOf(call("getAccountData"));
    // Unlike a revoked key, an unreachable service is not reported as an error and does not cost
    // the account its active place; hasConnection is what tells the page.
    EXPECT_TRUE(hiccup["errors"].empty()) << hiccup.toStyledString();
    EXPECT_EQ(hiccup["activeAccount"].asString(), alice);
    EXPECT_FALSE(hiccup["hasConnection"].asBool()) << "the page says the services are out of reach";
    EXPECT_EQ(store().activeAccountLocalId, std::optional<std::string>(alice));

    // Once the service answers, a refresh signs her in without a window.
    rig.identity.setDelay(std::chrono::milliseconds(0));
    // The settings are put back whichever case ran, so the next case starts clean of them. The
    // remembered failures have to go as well, or the refresh could be answered from them without
    // asking the service.
    xal::setRequestTimeoutSecondsForTesting(30);
    xal::setIdentityServiceUrlForTesting(rig.identity.baseUrl());
    io::RequestFailureCache::instance().clear();
    rig.identity.armAccount("alice");  // a window, were one shown, would end at once
    // The refresh makes up for the sign-in that failed at the start, and the library has its user
    // again afterwards.
    const Json::Value refreshed = resultOf(call("getAccountData", R"({"forceRefresh":true})"));
    EXPECT_TRUE(refreshed["errors"].empty()) << refreshed.toStyledString();
    EXPECT_EQ(xuid(), aliceXuid);
    EXPECT_TRUE(rig.factory.views().empty()) << "no window";

    // The next start, with a healthy service and no failure remembered, is still hers.
    restart();
    accounts->silentLogon();
    const Json::Value healthy = resultOf(call("getAccountData"));
    EXPECT_TRUE(healthy["errors"].empty()) << healthy.toStyledString();
    EXPECT_EQ(healthy["activeAccount"].asString(), alice);
    EXPECT_TRUE(healthy["hasConnection"].asBool());
    EXPECT_EQ(xuid(), aliceXuid);
  }
}

TEST_F(AccountMethodsTest, InternetStateChangesRaiseTheEventAndArmARefresh) {
  // The count is the running total after the step and not what the step itself raised: going
  // offline makes it 1, repeating offline leaves it at 1, and coming back online makes it 2.
  struct Step {
    bool online;
    int events;
  };
  // Starts online: the same value changes nothing; each change raises one event.
  const Step steps[] = {{true, 0}, {false, 1}, {false, 1}, {true, 2}};
  for (const Step& step : steps) {
    const MethodAnswer answer =
        call("setInternetState", std::string(R"({"online":)") + (step.online ? "true" : "false") + "}");
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(events.load(), step.events) << step.online;
  }
}

TEST_F(AccountMethodsTest, OfflineTheAccountDataReportsNoConnection) {
  ASSERT_TRUE(call("getAccountData").success);  // takes the refresh armed at start
  ASSERT_TRUE(call("setInternetState", R"({"online":false})").success);
  const Json::Value data = resultOf(call("getAccountData"));
  // The fakes would still answer, so this follows the state that the page reported and not a
  // failed request. The access to secure storage is judged apart from it and stays true.
  EXPECT_FALSE(data["hasConnection"].asBool());
  EXPECT_TRUE(data["hasSecureStorageAccess"].asBool());
}

TEST_F(AccountMethodsTest, TheProfileMethodsNeedAnActiveAccountWithAValidToken) {
  // Nobody is signed in yet, and both methods must refuse with the same code and the same text.
  for (const char* method : {"createQuillmereProfile", "profileNameAvailable"}) {
    const MethodAnswer answer = call(method, R"({"name":"Rowan"})");
    ASSERT_TRUE(answer.error) << method;
    EXPECT_EQ(answer.error->errorCode, MethodErrorCodes::NO_SUCH_ACCOUNT) << method;
    EXPECT_EQ(answer.error->errorMessage, "No active account.") << method;
  }
  const std::string alice = signInAlice();
  {
    // The inner braces end the write access before the next call, which needs the store itself.
    // Only the expiry time is changed; the token stays in place, so the refusal below rests on the
    // time alone.
    model::accounts::AccountData::WriteAccess access;
    access.get().accounts.at(alice).accessTokenExpiresAt = "2000-01-01T00:00:00Z";
  }
  // Comparing the length of the whole journal shows that no request of any kind went to the game
  // services in between.
  const std::size_t before = services.journal().size();
  const MethodAnswer expiring = call("createQuillmereProfile", R"({"name":"Rowan"})");
  ASSERT_TRUE(expiring.error);
  EXPECT_EQ(expiring.error->errorCode, MethodErrorCodes::LOGIN_REQUIRED);
  EXPECT_EQ(services.journal().size(), before) << "no request with an expiring token";
}

TEST_F(AccountMethodsTest, TheNameCheckAnswersAvailabilityOrTheServicesTrouble) {
  signInAlice();
  using Route = fakes::FakeGameServices::Route;
  // An empty available marks a case that must end in an error, and only then is the message
  // compared.
  struct Case {
    int status;
    const char* body;
    std::optional<bool> available;
    const char* message;
  };
  // The two answers with status 200 differ by their body alone. For the others the status picks
  // the message, 404 for a malformed name, 429 for too many requests and 500 for the general
  // failure, while the error code is the same for all three.
  const Case cases[] = {
      {200, R"({"status":"AVAILABLE"})", true, ""},
      {200, R"({"status":"DUPLICATE"})", false, ""},
      {404, "", std::nullopt, "Malformed profile name provided."},
      {429, "", std::nullopt, "Too many requests."},
      {500, "", std::nullopt, "Failed to check if quillmere profile name is available."},
  };
  for (const Case& c : cases) {
    services.script(Route::NameAvailability, fakes::FakeResponse::text(c.body, c.status));
    const MethodAnswer answer = call("profileNameAvailable", R"({"name":"Rowan"})");
    if (c.available) {
      ASSERT_TRUE(answer.success) << c.status;
      EXPECT_EQ(resultOf(answer)["available"].asBool(), *c.available) << c.body;
    } else {
      ASSERT_TRUE(answer.error) << c.status;
      EXPECT_EQ(answer.error->errorCode,
                MethodErrorCodes::FAILED_TO_DETERMINE_PROFILE_AVAILABILITY);
      EXPECT_EQ(answer.error->errorMessage, c.message) << c.status;
    }
  }
}

TEST_F(AccountMethodsTest, TwoAccountDataCallsAnswerOneAfterTheOther) {
  content.holdResponses(true);
  // Each call gets a thread of its own, because it blocks for as long as the content fake holds
  // its response.
  auto first = std::async(std::launch::async, [this] { return call("getAccountData"); });
  auto second = std::async(std::launch::async, [this] { return call("getAccountData"); });
  // One request has arrived and is held. The check after this one can show an absence only by
  // waiting: it is false once 300 milliseconds have gone by without a second request.
  ASSERT_TRUE(content.waitForRequests(1, std::chrono::seconds(10)));
  // The second call waits for the first: no second fetch while the first is held.
  EXPECT_FALSE(content.waitForRequests(2, std::chrono::milliseconds(300)));
  // Lets a single response go. The first call can finish, and the fetch of the second one is then
  // held in its turn until the next release.
  content.release(1);
  EXPECT_TRUE(first.get().success);
  ASSERT_TRUE(content.waitForRequests(2, std::chrono::seconds(10)));
  content.release(1);
  EXPECT_TRUE(second.get().success);
  content.holdResponses(false);
}

// A service whose answers a test holds back, as the fakes offer it.
struct HeldService {
  // Hides the fake's type behind three functions, so that one table of cases can hold the identity
  // fake and the legacy server alike. The functions capture the fake by reference, so it must
  // outlive this object.
  template <class Fake>
  explicit HeldService(Fake& fake)
      : hold([&fake](bool held) { fake.holdResponses(held); }),
        asked([&fake] { return fake.journal().size(); }),
        waitForRequests([&fake](std::size_t count) {
          return fake.waitForRequests(count, std::chrono::seconds(10));
        }) {}

  std::function<void(bool)> hold;
  // How many requests the fake has received so far. waitForRequests counts from the fake's
  // beginning too, so a caller waits for this number plus one.
  std::function<std::size_t()> asked;
  std::function<bool(std::size_t)> waitForRequests;
};

// While an account operation waits for the identity service or the legacy account server, the
// accounts answer: the page's account data and name check, and a task on the event thread that
// reads the store as its saves do. Then the service answers, and the operation ends as it
// always did.
TEST_F(AccountMethodsTest, WhileAnAccountRequestIsHeldTheAccountsAnswer) {
  constexpr auto kPatience = std::chrono::seconds(10);
  const std::string alice = signInAlice();
  // Bob's sign-in makes him the active account. Without it the first case would switch to the
  // account that is already active, which succeeds without changing anything.
  rig.identity.armAccount("bob");
  ASSERT_TRUE(call("loginWithXbox").success);
  ASSERT_TRUE(call("getAccountData").success);  // takes the refresh armed at start
  const HeldService identity(rig.identity);
  const HeldService legacy(legacyServer);
  // Filled in by the credential sign-in and read by the cases after it, which is one reason why
  // the cases cannot be reordered.
  std::string rowan;
  // Success of the answer is not enough here: the store has to show the new active account as
  // well.
  const auto switchTo = [&](const std::string& id) {
    return call("switchAccount", R"({"id":")" + id + R"("})").success &&
           store().activeAccountLocalId == id;
  };
  const auto logout = [&](const std::string& id) {
    return call("logoutAccount", R"({"id":")" + id + R"("})").success &&
           !store().accounts.count(id);
  };
  struct Case {
    const char* name;
    const HeldService& service;
    std::function<void()> before;
    std::function<bool()> operation;  // true when it ended as it should
    // The first account data of a start waits for the silent sign-in's outcome.
    bool readsAccountData;
  };
  const auto none = [] {};
  // The cases build on each other. The first makes alice active, the credential sign-in makes
  // rowan active, the next one goes back to alice first so that switching to rowan is a real
  // change, and rowan is then signed out. The last makes sure of alice and restarts before its
  // silent sign-in.
  const Case cases[] = {
      {"a switch", identity, none, [&] { return switchTo(alice); }, true},
      {"a forced refresh", identity, none,
       [&] {
         return resultOf(call("getAccountData", R"({"forceRefresh":true})"))["errors"].empty();
       },
       true},
      {"the launch's token refresh", identity, none,
       [&] { return accounts->getActiveAccount().xuid == store().accounts.at(alice).remoteId; },
       true},
      {"a credential sign-in", legacy, none,
       [&] {
         rowan = signInRowan();
         return store().activeAccountLocalId == rowan;
       },
       true},
      {"a switch to a legacy account", legacy, [&] { ASSERT_TRUE(switchTo(alice)); },
       [&] { return switchTo(rowan); }, true},
      {"a legacy sign-out", legacy, none, [&] { return logout(rowan); }, true},
      {"the silent sign-in at start", identity,
       [&] {
         ASSERT_TRUE(switchTo(alice));
         restart();
       },
       [&] {
         accounts->silentLogon();
         const Json::Value data = resultOf(call("getAccountData"));
         return data["errors"].empty() && data["activeAccount"].asString() == alice;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    // Taken after before(), so that the requests of the preparation are not mistaken for the
    // operation's own.
    const std::size_t asked = c.service.asked();
    c.service.hold(true);
    struct Hold {
      const HeldService& service;
      ~Hold() { service.hold(false); }
    } hold{c.service};
    auto operation = std::async(std::launch::async, c.operation);
    // Only from here on is the operation known to be inside its request. Reads started earlier
    // might finish before it began and would prove nothing.
    ASSERT_TRUE(c.service.waitForRequests(asked + 1)) << "the operation asked the service nothing";

    // The posted task owns a share of the promise, so it can still set the value if it runs after
    // this scope has ended.
    auto task = std::make_shared<std::promise<std::size_t>>();
    auto ran = task->get_future();
    // The task reads the store on the event thread. If the operation kept the store locked during
    // its request, this read would wait for the held response and the check on ran would time out.
    asio::post(rig.saveThread->ioContext, [task] {
      task->set_value(model::accounts::theStore().read(
          [](const model::accounts::AccountData& data) { return data.accounts.size(); }));
    });
    std::vector<std::pair<const char*, std::future<MethodAnswer>>> reads;
    // Its answer may be the game services' error for a legacy token: that it answers counts.
    reads.emplace_back("profileNameAvailable", std::async(std::launch::async, [this] {
                         return call("profileNameAvailable", R"({"name":"Wren"})");
                       }));
    if (c.readsAccountData)
      reads.emplace_back("getAccountData",
                         std::async(std::launch::async, [this] { return call("getAccountData"); }));
    // The patience is a limit for failure only: when nothing waits for the request, the results
    // are there long before the ten seconds are over.
    EXPECT_EQ(ran.wait_for(kPatience), std::future_status::ready)
        << "the event thread's task waited for the request";
    for (auto& [method, answer] : reads)
      EXPECT_EQ(answer.wait_for(kPatience), std::future_status::ready)
          << method << " waited for the request";
    // A wait of zero only asks for the state. A timeout here proves that the task and the reads
    // finished while the operation was still waiting, and not after it.
    EXPECT_EQ(operation.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the request was held throughout";

    // The response must be let go before get(), which would otherwise wait for an operation that
    // cannot end.
    c.service.hold(false);
    EXPECT_TRUE(operation.get());
    for (auto& [method, answer] : reads) {
      const MethodAnswer answered = answer.get();
      if (method == std::string("getAccountData")) {
        EXPECT_TRUE(answered.success);
      }
    }
  }
}

TEST_F(AccountMethodsTest, TemporaryAccountsAreLoggedOutWhenTheControllerGoes) {
  const std::string alice = signInAlice();
  {
    model::accounts::AccountData::WriteAccess access;
    // An account that is not persistent lasts for one run. The change is made in the store
    // directly, as the sign-in made a persistent one.
    access.get().accounts.at(alice).persistent = false;
  }
  // Dropping the controller is what logs the account out, so the run is closed here and not left
  // to the destructor. Both the listed account and its secret must be gone.
  close();
  EXPECT_TRUE(store().accounts.empty());
  EXPECT_FALSE(rig.tokens->get(alice).has_value());
}

TEST_F(AccountMethodsTest, TelemetryOfAMicrosoftAccountReachesTheEventsEndpointInOrder) {
  signInAlice();
  close();
  // The last batch leaves at shutdown; it arrives a moment later.
  std::vector<std::string> names;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Looks again every 50 milliseconds until the last expected event has arrived or 20 seconds have
  // passed.
  while (std::find(names.begin(), names.end(), "services_latency") == names.end() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The fake returns the batches received so far, so the list is rebuilt in each round; adding
    // to the old one would enter the same events again.
    names.clear();
    for (const fakes::FakeRequest& batch : telemetryEvents.batches()) {
      const Json::Value posted = json_test::parsed(batch.body);
      for (const Json::Value& event : posted["events"])
        names.push_back(event["name"].asString());
    }
  }
  // Gives the index of the first event with that name, or the length of the list when there is
  // none. With five names, an absent event would be at 5 and look as if it came last, which is why
  // presence is asserted before the order is compared.
  const auto position = [&names](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  // Cast to the signed type that the difference of two iterators has, so that the comparisons do
  // not mix signed and unsigned numbers.
  const auto sent = static_cast<std::ptrdiff_t>(names.size());
  ASSERT_LT(position("core_dll_startup_begins"), sent);
  ASSERT_LT(position("user_active"), sent);
  ASSERT_LT(position("services_latency"), sent);
  EXPECT_LT(position("core_dll_startup_begins"), position("user_active"));
  EXPECT_LT(position("user_active"), position("services_latency"));
}

TEST_F(AccountMethodsTest, ATokenGoesOnlyToTheSignedInUsersAccount) {
  const std::string alice = signInAlice();
  const std::string aliceXuid = xuid();
  {
    model::accounts::AccountData::WriteAccess access;
    // The account now claims the user "999" while the library still holds alice. The refresh must
    // notice that the two differ, answer LOGIN_REQUIRED and leave the stored token as it was.
    model::accounts::AccountData& data = access.get();
    data.accounts.at(alice).remoteId = "999";
    data.accounts.at(alice).accessToken = "kept";
    const auto result = accounts->msaAccounts()->refreshToken(data);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->errorCode, MethodErrorCodes::LOGIN_REQUIRED);
    EXPECT_EQ(data.accounts.at(alice).accessToken, std::optional<std::string>("kept"));
    // With the right user back, the renewal below can start normally. The token stays "kept",
    // which makes an unwanted overwrite visible later.
    data.accounts.at(alice).remoteId = aliceXuid;
  }

  // Given to another user while the token was renewed: the renewed token is not its.
  const std::size_t asked = rig.identity.journal().size();
  rig.identity.holdResponses(true);
  struct Hold {
    fakes::FakeIdentityService& identity;
    ~Hold() { identity.holdResponses(false); }
  } hold{rig.identity};
  // This form of refreshToken takes the store itself and not data that is already open for
  // writing, so it decides when to hold the store.
  auto renewal = std::async(std::launch::async, [this] {
    return accounts->msaAccounts()->refreshToken(model::accounts::theStore());
  });
  ASSERT_TRUE(rig.identity.waitForRequests(asked + 1, std::chrono::seconds(10)));
  {
    // Write access is granted although the renewal is still waiting, because the store is not held
    // during the request. That leaves room for the account to change in the meantime.
    model::accounts::AccountData::WriteAccess access;
    access.get().accounts.at(alice).remoteId = "999";
  }
  rig.identity.holdResponses(false);
  // When the response comes, no account belongs to alice's user any more. The answer is therefore
  // NO_SUCH_ACCOUNT, not the LOGIN_REQUIRED of the first half, and the new token is stored
  // nowhere.
  const auto renewed = renewal.get();
  ASSERT_FALSE(renewed.ok());
  EXPECT_EQ(renewed.error->errorCode, MethodErrorCodes::NO_SUCH_ACCOUNT);
  EXPECT_EQ(store().accounts.at(alice).accessToken, std::optional<std::string>("kept"));
}

TEST_F(AccountMethodsTest, AUserNoLongerSignedInBlanksNoKnownField) {
  const std::string alice = signInAlice();
  // A copy taken while the user is signed in, against which each update is compared.
  const model::accounts::Account before = store().accounts.at(alice);
  ASSERT_FALSE(before.username.empty());
  // The avatar must hold more than the bare prefix. Comparing with a blank one would pass even if
  // an update had wiped the picture.
  ASSERT_TRUE(before.avatar.value_or("").size() > std::string("data:image/png;base64,").size());
  // The library's user is signed out while the identity still holds its handle.
  XalUserHandle user = xal::detail::Session::instance().currentUser();
  ASSERT_NE(user, nullptr);
  xal::detail::setState(user, XalUserState_SignedOut);
  // The handle obtained above is given back here; the identity keeps its own, which now refers to
  // a signed-out user.
  XalUserCloseHandle(user);

  const auto msa = accounts->msaAccounts();
  struct Case {
    const char* name;
    std::function<bool(model::accounts::AccountData&)> update;  // true: it answered success
  };
  // Every update reports in its own way, and each lambda turns that into one bool. The two change
  // handlers return an error or nothing, so the negation makes "no error" true.
  const Case cases[] = {
      {"the token refresh",
       [&](model::accounts::AccountData& data) { return msa->refreshToken(data).ok(); }},
      {"an update of the account",
       [&](model::accounts::AccountData& data) {
         msa->storeSignedInUser(data, before.remoteId);
         return true;
       }},
      {"a gamertag change",
       [&](model::accounts::AccountData& data) {
         return !msa->refreshGamertag(data, before.remoteId);
       }},
      {"a gamer picture change",
       [&](model::accounts::AccountData& data) {
         return !msa->refreshAvatar(data, before.remoteId);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool answered = false;
    {
      model::accounts::AccountData::WriteAccess access;
      answered = c.update(access.get());
    }
    // The name is a char pointer, so it is made a std::string to compare the text and not the
    // address. Only the token refresh may fail; the other three must answer success and still
    // leave the name and picture alone.
    EXPECT_EQ(answered, c.name != std::string("the token refresh")) << "a refresh needs a user";
    EXPECT_EQ(store().accounts.at(alice).username, before.username);
    EXPECT_EQ(store().accounts.at(alice).avatar, before.avatar);
    // Memory and file are checked separately, since a blank value could have been saved even if
    // the store looks right.
    const Json::Value file = json_test::parsed(accountsFile());
    EXPECT_EQ(file["accounts"][alice]["username"].asString(), before.username);
    EXPECT_EQ(file["accounts"][alice]["avatar"].asString(), before.avatar.value_or(""));
  }
}

TEST_F(AccountMethodsTest, AKnownAccountsRenewedTokenIsMaskedInTheLogAndTheCrashEvents) {
  const std::string alice = signInAlice();
  const std::string first = store().accounts.at(alice).accessToken.value_or("");
  const varnok::filesystem::path logFile = rig.work / "launcher_log.txt";
  // From here the log goes to a file in the rig's work directory, so that the finished text can be
  // searched below.
  openLogFile(rig.filesystem, logFile, false);
  {
    model::accounts::AccountData::WriteAccess access;
    ASSERT_TRUE(accounts->msaAccounts()->refreshToken(access.get()).ok());
  }
  const std::string renewed = store().accounts.at(alice).accessToken.value_or("");
  ASSERT_FALSE(renewed.empty());
  // The check needs a token with a new text. If the renewal had returned the first one, masking
  // set up at the sign-in would be enough to pass, and nothing would be shown about renewed
  // tokens.
  ASSERT_NE(renewed, first) << "the token was renewed";
  // The refresh reports its answer at Info: as a line of that level that held the token would.
  QUILL_LOG_REPORT(Info) << "Refreshed token : " << renewed;
  installLogSink([this](std::string_view record) {
    std::lock_guard<std::mutex> lock(rig.recordsMutex);
    rig.records.emplace_back(record);
  });

  std::ifstream in(logFile.string());
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The label has to be in the log, which shows that the line was written. Without this, a missing
  // line would pass for a masked token.
  EXPECT_NE(logged.find("Refreshed token : "), std::string::npos);
  EXPECT_EQ(logged.find(renewed), std::string::npos) << "the log file holds the token";
  // The same reasoning for the crash events: at least one must carry the label, while none may
  // carry the token in its message or its body.
  bool reported = false;
  for (const SentryAPI::CapturedEvent& event : testsupport::recordedCrashEvents()) {
    reported |= event.message.find("Refreshed token : ") != std::string::npos;
    EXPECT_EQ((event.message + event.body).find(renewed), std::string::npos)
        << "a crash event holds the token";
  }
  EXPECT_TRUE(reported);
}

TEST_F(AccountMethodsTest, AfterTheControllerIsGoneEveryMethodSaysSo) {
  // The table outlives the controller, so the names below are still found; what the methods lack
  // is the controller behind them.
  close();
  for (const char* method :
       {"loginWithCredentials", "loginWithXbox", "logoutAccount", "getAccountData",
        "setInternetState", "switchAccount", "createQuillmereProfile", "profileNameAvailable",
        "cleanUnusedSecureTokens", "updateForcedMigrationStates"}) {
    const MethodAnswer answer = call(method);
    ASSERT_TRUE(answer.error) << method;
    EXPECT_EQ(answer.error->errorCode, MethodErrorCodes::EMPTY_CONTROLLER) << method;
    EXPECT_EQ(answer.error->errorMessage, "Empty Controller") << method;
  }
}


// A legacy account stored as the launcher keeps one, made the active account.
std::string storeActiveLegacyAccount(bool legacyKind) {
  // The account goes straight into the store, so no server has issued its token. The type is
  // Varnok in either case, and legacyKind sets only the legacy flag.
  model::accounts::Account account("legacy-7", "ren@example.test",
                                   model::accounts::QuillmereProfile("p-ren", "Ren"),
                                   std::nullopt, std::string("legacy-token"), false, false, true);
  account.type = model::accounts::AccountType::Varnok;
  account.legacy = legacyKind;
  account.userProperties = {{"twitch_access_token", "t1"}, {"preferredLanguage", "de"}};
  model::accounts::AccountData::WriteAccess access;
  // The id to return is made before the write access is released, as local objects are destroyed
  // only after the return value exists.
  return access.get().setActiveAccount(account).localId;
}

TEST_F(AccountMethodsTest, TheLaunchUserIsTheActiveAccount) {
  const LaunchUser nobody = accounts->getActiveAccount();
  EXPECT_EQ(nobody.type, LaunchUserType::None);
  EXPECT_FALSE(nobody.accessToken || nobody.xuid || nobody.profileId || nobody.playerName);
  // Even without an account there is a random id. It has 32 characters, and the next check finds
  // none outside the lower-case hexadecimal digits.
  EXPECT_EQ(nobody.randomId.size(), 32u);
  EXPECT_EQ(nobody.randomId.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Added before the sign-in so that the profile is there whenever the controller asks for it. It
  // is found under "alice" because the hook in open() enters the tokens for that user.
  services.addUser("alice", fakes::FakeGameServices::Profile{"p-alice", "Rowan", {}, {}});
  const std::string alice = signInAlice();
  {
    // The launch refreshes the token before it hands it on.
    model::accounts::AccountData::WriteAccess access;
    access.get().accounts.at(alice).accessToken = "stale";
  }
  const LaunchUser microsoft = accounts->getActiveAccount();
  EXPECT_EQ(microsoft.type, LaunchUserType::Microsoft);
  EXPECT_EQ(microsoft.xuid, std::optional<std::string>(xuid()));
  ASSERT_TRUE(microsoft.accessToken);
  EXPECT_NE(*microsoft.accessToken, "stale");
  // The renewed token is both handed to the launch and kept in the store; a mismatch would mean
  // that the next launch starts from an old one.
  EXPECT_EQ(microsoft.accessToken, store().accounts.at(alice).accessToken);
  EXPECT_EQ(microsoft.profileId, std::optional<std::string>("p-alice"));
  EXPECT_EQ(microsoft.playerName, std::optional<std::string>("Rowan"));
  EXPECT_EQ(microsoft.userId, std::optional<std::string>("Rowan"));
  EXPECT_TRUE(microsoft.isComplete());

  // Whose refresh fails (the library's user is another): still her, with the stored token.
  {
    model::accounts::AccountData::WriteAccess access;
    access.get().accounts.at(alice).remoteId = "999";
    access.get().accounts.at(alice).accessToken = "kept";
  }
  const LaunchUser stale = accounts->getActiveAccount();
  EXPECT_EQ(stale.type, LaunchUserType::Microsoft);
  // The XUID is the stored account's own, "999", and not that of the library's user, who is still
  // alice.
  EXPECT_EQ(stale.xuid, std::optional<std::string>("999"));
  EXPECT_EQ(stale.accessToken, std::optional<std::string>("kept"));

  // Both rounds store the same account apart from the flag, which alone turns the user type from
  // "varnok" into "legacy" while the account type stays Varnok.
  for (const bool legacyKind : {false, true}) {
    storeActiveLegacyAccount(legacyKind);
    const LaunchUser legacy = accounts->getActiveAccount();
    EXPECT_EQ(legacy.type, LaunchUserType::Varnok);
    EXPECT_EQ(legacy.legacy, legacyKind);
    EXPECT_EQ(legacy.userType(), legacyKind ? "legacy" : "varnok");
    EXPECT_FALSE(legacy.xuid);
    EXPECT_EQ(legacy.accessToken, std::optional<std::string>("legacy-token"));
    EXPECT_EQ(legacy.playerName, std::optional<std::string>("Ren"));
    // A vector of pairs compares in order, so the properties must arrive in the sequence in which
    // they were stored.
    const std::vector<std::pair<std::string, std::string>> properties = {
        {"twitch_access_token", "t1"}, {"preferredLanguage", "de"}};
    EXPECT_EQ(legacy.userProperties, properties);
  }
}

TEST_F(AccountMethodsTest, TheActiveXuidFollowsTheStoreWithoutWaitingForItsLock) {
  // With no account signed in the answer is an empty string and not an error.
  EXPECT_EQ(controller::activeAccountXuid(), "");
  const std::string alice = signInAlice();
  const std::string aliceXuid = xuid();
  ASSERT_FALSE(aliceXuid.empty());
  EXPECT_EQ(controller::activeAccountXuid(), aliceXuid);

  // A writer holds the store's lock: the copy answers meanwhile.
  std::promise<void> held;
  std::promise<void> answered;
  // The holder keeps the store for at most ten seconds and the reader is given five. A read that
  // does wait for the lock therefore shows up as not ready, and the test fails without hanging.
  std::thread holder([&] {
    model::accounts::AccountData::WriteAccess access;
    access.peek();
    held.set_value();
    answered.get_future().wait_for(std::chrono::seconds(10));
  });
  // The read must not start before the lock is taken, or it could finish without having met it.
  held.get_future().wait();
  auto reading = std::async(std::launch::async, [] { return controller::activeAccountXuid(); });
  const bool quick = reading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Set before the join, since the holder would otherwise sit out its full ten seconds.
  answered.set_value();
  holder.join();
  EXPECT_TRUE(quick) << "the XUID waited for the store's lock";
  EXPECT_EQ(reading.get(), aliceXuid);

  storeActiveLegacyAccount(false);
  EXPECT_EQ(controller::activeAccountXuid(), "") << "a legacy account has no XUID";
  // Going back to alice must bring her XUID back, so the copy follows switches in both directions,
  // and the logout after it empties it again.
  ASSERT_TRUE(call("switchAccount", R"({"id":")" + alice + R"("})").success);
  EXPECT_EQ(controller::activeAccountXuid(), aliceXuid);
  ASSERT_TRUE(call("logoutAccount", R"({"id":")" + alice + R"("})").success);
  EXPECT_EQ(controller::activeAccountXuid(), "");
  // Signs in once more, so that there is an XUID to lose when the controller goes.
  signInAlice();
  close();
  EXPECT_EQ(controller::activeAccountXuid(), "") << "no accounts controller, no XUID";
}

TEST_F(AccountMethodsTest, TheFranchiseTokenIsTheSignedInUsers) {
  // The controller is used through its token provider interface. getQMToken() gives nothing before
  // a refresh has fetched a token, and after one it returns the same header that the refresh
  // returned.
  const std::shared_ptr<controller::QMTokenProvider> provider = accounts;
  EXPECT_FALSE(provider->getQMToken()) << "nobody is signed in";
  signInAlice();
  const auto fresh = provider->refreshQMToken(false);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->authorizationHeader.empty());
  const auto cached = provider->getQMToken();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->authorizationHeader, fresh->authorizationHeader);
}

// The Microsoft-account part whose sign-out of the library's user fails: it keeps the account.
class SignOutRefusingPart : public controller::UnifiedMSAAccounts {
 public:
  using UnifiedMSAAccounts::UnifiedMSAAccounts;
  // Returning false reports that the removal failed. Nothing is touched here, so it is up to the
  // calling controller to stop the logout.
  bool removeAccount(AccountsPlace, const std::string&, bool) override { return false; }
};

TEST_F(AccountMethodsTest, ALogoutWhoseSignOutFailsKeepsTheAccountAndSaysSo) {
  const std::string alice = signInAlice();
  // The replacement gets the identity of the part it replaces, so it works with the same signed-in
  // user.
  const auto identity = accounts->msaAccounts()->userIdentity();
  accounts->setMsaAccountsForTesting(std::make_shared<SignOutRefusingPart>(
      identity, io::quillmereservices::QuillmereServicesApi::create(netQueue),
      std::make_shared<io::quillmereservices::Telemetry>(
          netQueue,
          std::make_shared<io::quillmereservices::IdentityServicesToken<controller::UserIdentity>>(
              identity),
          rig.saveThread, io::servicesApiBaseUrl()),
      rig.tokens));
  const MethodAnswer answer = call("logoutAccount", R"({"id":")" + alice + R"("})");
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->errorCode, MethodErrorCodes::OPERATION_FAILED);
  EXPECT_EQ(answer.error->errorMessage, "Failed to remove account");
  // The refusal has to stop the logout before anything is taken away, so the account, its active
  // place and its secret are checked one by one.
  EXPECT_EQ(store().accounts.count(alice), 1u);
  EXPECT_EQ(store().activeAccountLocalId, std::optional<std::string>(alice));
  EXPECT_TRUE(rig.tokens->get(alice).has_value()) << "no secret is removed";
}

TEST_F(AccountMethodsTest, AKeyringLockedAtStartKeepsEveryTokenAndTheClientToken) {
  const std::string alice = signInAlice();
  const std::string rowan = signInRowan();
  // Rowan signed in last and is active. Switching back gives one account of each kind with alice
  // as the active one, which the later runs have to find again.
  ASSERT_TRUE(call("switchAccount", R"({"id":")" + alice + R"("})").success);
  // A copy of the stored secrets. Together with the copy of the store below, it is what the later
  // runs are measured against.
  const auto stored = rig.tokens->values();
  ASSERT_TRUE(stored.count("varnokClientToken") && stored.count(rowan) && stored.count(alice));
  const model::accounts::AccountData before = store();

  // The second start finds the keyring locked: it reads nothing and replaces nothing.
  close();
  resetStore();
  // The steps of restart() are written out because the lock belongs between them: the old run ends
  // with the storage open, and the new controller finds it locked from its first moment.
  rig.tokens->lock(true);
  open();
  accounts->silentLogon();
  const Json::Value locked = resultOf(call("getAccountData"));
  EXPECT_EQ(locked["activeAccount"].asString(), alice) << locked.toStyledString();
  EXPECT_FALSE(store().varnokClientToken.has_value()) << "no new client token";
  const Json::Value file = json_test::parsed(accountsFile());
  // The client token and both access tokens are blank in the file. Secrets that the locked storage
  // cannot hold are not written in plain text in its place.
  EXPECT_EQ(file["varnokClientToken"], "") << accountsFile();
  EXPECT_EQ(file["accounts"][rowan]["accessToken"], "") << accountsFile();
  EXPECT_EQ(file["accounts"][alice]["accessToken"], "") << accountsFile();

  // Unlocked later in that run: the secrets come back, and a save keeps them as they were.
  rig.tokens->lock(false);
  // An ordinary account data call is enough to read the secrets again once the storage answers; no
  // restart is needed.
  ASSERT_TRUE(call("getAccountData").success);
  EXPECT_EQ(store().varnokClientToken, before.varnokClientToken);
  EXPECT_EQ(store().accounts.at(rowan).accessToken, before.accounts.at(rowan).accessToken);
  EXPECT_EQ(store().accounts.at(alice).accessToken, before.accounts.at(alice).accessToken);
  // The storage still has the token from the first run, so nothing made while it was locked was
  // saved over it.
  EXPECT_EQ(rig.tokens->values().at("varnokClientToken"), stored.at("varnokClientToken"));

  // The third start has every token and the installation's client token.
  restart();
  accounts->silentLogon();
  const Json::Value third = resultOf(call("getAccountData"));
  EXPECT_TRUE(third["errors"].empty()) << third.toStyledString();
  EXPECT_EQ(third["activeAccount"].asString(), alice);
  EXPECT_EQ(store().varnokClientToken, before.varnokClientToken);
  EXPECT_EQ(store().accounts.at(rowan).accessToken, before.accounts.at(rowan).accessToken);
  // Alice's token is only required to exist, because the silent sign-in may have renewed it.
  // Rowan's must be the very one from the first run.
  EXPECT_TRUE(store().accounts.at(alice).accessToken.has_value());
  EXPECT_FALSE(store().accounts.at(rowan).accessToken.value_or("").empty());
  // The legacy server still accepts the token, so the locked run did not invalidate it either.
  EXPECT_TRUE(legacyServer.isLive(*store().accounts.at(rowan).accessToken));
}

TEST_F(AccountMethodsTest, ASignOutOnALockedKeyringRemovesItsSecretsOnceTheKeyringAnswers) {
  struct Case {
    const char* name;
    bool microsoft;
    bool restartAfterUnlock;  // else the next "getAccountData" of the same run
  };
  const Case cases[] = {{"Microsoft, same run", true, false},
                        {"Microsoft, next start", true, true},
                        {"legacy, same run", false, false},
                        {"legacy, next start", false, true}};
  // Each case ends with its account and secrets gone, so the next one starts from an empty list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.microsoft ? signInAlice() : signInRowan();
    // Read before the logout, which signs the user out and would leave nothing to look up. A
    // legacy account has no such user, and keysOf() then goes by the account id alone.
    const std::string user = c.microsoft ? xuid() : "";
    // There must be something to remove, or the empty result at the end would prove nothing.
    ASSERT_FALSE(keysOf(id, user).empty());
    rig.tokens->lock(true);
    const MethodAnswer answer = call("logoutAccount", R"({"id":")" + id + R"("})");
    // The logout succeeds although the secrets cannot be removed yet. The store notes what is left
    // to do in secretsToRemove and signInUsersToRemove.
    ASSERT_TRUE(answer.success) << answer.error->errorMessage;
    EXPECT_EQ(store().accounts.count(id), 0u) << "the account is not listed";
    EXPECT_EQ(resultOf(call("getAccountData"))["accounts"].size(), 0u);
    EXPECT_FALSE(keysOf(id, user).empty()) << "a locked keyring removes nothing";

    rig.tokens->lock(false);
    if (c.restartAfterUnlock) {
      // In this case no method is called after the unlock: starting the controller has to finish
      // the removal by itself.
      restart();
    } else {
      ASSERT_TRUE(call("getAccountData").success);
    }
    EXPECT_EQ(keysOf(id, user), std::vector<std::string>{});
    // Once the secrets are gone the notes must go as well, and the file drops the member
    // altogether instead of keeping an empty one.
    EXPECT_TRUE(store().secretsToRemove.empty());
    EXPECT_TRUE(store().signInUsersToRemove.empty());
    EXPECT_EQ(json_test::parsed(accountsFile()).isMember("secretsToRemove"), false);
  }
}

TEST_F(AccountMethodsTest, AForcedRefreshWhoseTokenCannotBeHadFallsBackToTheWindow) {
  const std::string alice = signInAlice();
  struct Case {
    const char* name;
    HeadlessWebView::Mode window;
    const char* error;  // the answer's one error, "" for none
  };
  // A closed window changes nothing, so the second case starts where the first did.
  const Case cases[] = {{"the user closes the window", HeadlessWebView::Mode::Cancel,
                         "XAL_SIGN_IN_CANCELLED"},
                        {"the user signs in again", HeadlessWebView::Mode::Follow, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The library's user is not the account's: its token cannot be refreshed.
      model::accounts::AccountData::WriteAccess access;
      access.get().accounts.at(alice).remoteId = "999";
    }
    rig.factory.mode = c.window;
    rig.identity.armAccount("alice");
    // The list of windows grows over both cases, as there is no restart between them, so the check
    // is for one more than before.
    const std::size_t windows = rig.factory.views().size();
    const Json::Value data = resultOf(call("getAccountData", R"({"forceRefresh":true})"));
    EXPECT_EQ(rig.factory.views().size(), windows + 1) << "the sign-in window showed";
    // Looks at the first character: an empty string starts with its terminator, which counts as
    // false, so that case expects no error.
    if (*c.error) {
      ASSERT_EQ(data["errors"].size(), 1u) << data.toStyledString();
      EXPECT_EQ(data["errors"][0]["errorCode"].asString(), c.error);
    } else {
      EXPECT_TRUE(data["errors"].empty()) << data.toStyledString();
    }
    // The account gets the id of the library's user back, so the next case again starts from a
    // matching pair before it breaks it.
    model::accounts::AccountData::WriteAccess access;
    access.get().accounts.at(alice).remoteId = xuid();
  }
}

TEST_F(AccountMethodsTest, AFailedSignInSignsOutOnlyWhenNoUserIsLeft) {
  const std::string alice = signInAlice();
  const std::string aliceXuid = xuid();
  // The storage key under which the library keeps alice's refresh token. It tells whether a failed
  // sign-in has thrown away her library data.
  const std::string refreshKey = rig.userKey("alice", "RefreshToken");
  ASSERT_TRUE(rig.tokens->get(refreshKey).has_value());
  // The new user's code is refused; the library signs the previous user in again.
  rig.identity.failPath("/token", 500, 1);
  rig.identity.armAccount("bob");
  const MethodAnswer failed = call("loginWithXbox");
  ASSERT_TRUE(failed.error);
  // The service failed and the user closed nothing, so the error must not be the one for a
  // cancelled sign-in, which the page would take as the user's own choice.
  EXPECT_NE(failed.error->errorCode, MethodErrorCodes::XAL_SIGN_IN_CANCELLED);
  EXPECT_EQ(xuid(), aliceXuid) << "alice is still signed in";
  EXPECT_EQ(store().activeAccountLocalId, std::optional<std::string>(alice));
  EXPECT_TRUE(rig.tokens->get(refreshKey).has_value()) << "her library keys stay";

  // Without a user left the slot is cleared, except for an active legacy account.
  ASSERT_TRUE(call("logoutAccount", R"({"id":")" + alice + R"("})").success);
  // Logging alice out leaves the library without a user. The legacy account is then made active
  // directly, and its sign-in does not depend on the library.
  const std::string legacy = storeActiveLegacyAccount(false);
  rig.identity.failPath("/token", 500, 1);
  rig.identity.armAccount("bob");
  ASSERT_TRUE(call("loginWithXbox").error);
  EXPECT_EQ(xuid(), "");
  // The failed Microsoft sign-in has no user to go back to, yet the active place stays with the
  // legacy account.
  EXPECT_EQ(store().activeAccountLocalId, std::optional<std::string>(legacy));
}

}  // namespace

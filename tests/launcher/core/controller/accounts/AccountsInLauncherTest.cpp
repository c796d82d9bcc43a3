// The accounts controller inside the launcher controller, over the platform's token storage
// (the encrypted file or the Secret Service of the test keyring): what the rest of the
// launcher gets from the active account.

#include <gtest/gtest.h>
#include <json/value.h>

#include <asio/post.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/src/threading/EventThread.h"
#include "common/src/threading/Executer.h"
#include "launcher/core/controller/MethodCallRunner.h"
#include "launcher/core/controller/MethodInfo.h"
#include "launcher/core/controller/accounts/ActiveXuid.h"
#include "launcher/platform/credstore/CredentialStore.h"
#include "tests/launcher/core/controller/accounts/LauncherAccountsRig.h"
#include "tests/launcher/core/io/xal/HeadlessWebView.h"
#include "tests/support/credstore/KeyringSession.h"
#include "tests/support/environment/Eventually.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

using controller::MethodAnswer;
using controller::MethodErrorCodes;

class AccountsInLauncherTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "secret-service") {
      QUILL_REQUIRE_TEST_KEYRING();
      clearKeyring();
    } else {
      // Without a session bus the launcher keeps its secrets in its encrypted file.
      rig.environment.unset("DBUS_SESSION_BUS_ADDRESS");
    }
    open();
  }
  void TearDown() override {
    for (const auto& view : factory.views())
      view->close();
    rig.release();
    factory.clear();
    if (GetParam() == "secret-service" && testsupport::onTestKeyring())
      clearKeyring();
  }

  static void clearKeyring() {
    const auto store = platform::credstore::createCredentialStore();
    std::vector<platform::credstore::Credential> left;
    store->enumerate("*", left);
    for (const auto& credential : left)
      store->remove(credential.target);
  }
  // The targets the launcher's storage holds now.
  static std::vector<std::string> storedTargets() {
    const auto store = platform::credstore::createCredentialStore();
    std::vector<platform::credstore::Credential> all;
    store->enumerate("*", all);
    std::vector<std::string> targets;
    for (const auto& credential : all)
      targets.push_back(credential.target);
    return targets;
  }
  static bool stored(const std::string& target) {
    const auto targets = storedTargets();
    return std::find(targets.begin(), targets.end(), target) != targets.end();
  }

  void prepare(controller::LauncherController& launcher) {
    launcher.setXalWebViewFactory(factory.function());
    launcher.setSendCustomEventCallback([](const std::string&) {});
  }
  void open() {
    rig.open([this](controller::LauncherController& launcher) { prepare(launcher); });
  }
  // A quit and a new start over the same work directory and storage.
  void restart() {
    for (const auto& view : factory.views())
      view->close();
    rig.release();
    factory.clear();
    rig.restart([this](controller::LauncherController& launcher) { prepare(launcher); });
  }
  MethodAnswer call(const std::string& name, const std::string& parameters = "{}") {
    return controller::runMethodCall(rig.launcher->findMethod(name), name, parameters);
  }
  // The page's call as the UI host runs it: one that answers through a future on a thread of
  // its own, any other on one of the two workers of its pool.
  std::future<MethodAnswer> dispatch(const std::string& name, const std::string& parameters) {
    auto run = [this, name, parameters] { return call(name, parameters); };
    if (rig.launcher->findMethod(name)->waitsForFuture())
      return std::async(std::launch::async, std::move(run));
    return pool.submit(std::move(run), 0);
  }
  // The error code of the answer, or of the account data's first error; "" for none.
  static std::string errorOf(const MethodAnswer& answer) {
    if (answer.error)
      return std::string(answer.error->errorCodeName());
    const Json::Value errors = json_test::parsed(answer.result)["errors"];
    return errors.empty() ? "" : errors[0]["errorCode"].asString();
  }
  std::string signInAlice() {
    rig.identity.armAccount("alice");
    const MethodAnswer answer = call("loginWithXbox");
    EXPECT_TRUE(answer.success) << (answer.error ? answer.error->errorMessage : "");
    return json_test::parsed(answer.result)["id"].asString();
  }
  std::string accountsFile() {
    std::ifstream in((rig.environment.root() / "work" / "launcher_accounts.json").string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  LauncherAccountsRig rig;
  HeadlessWebViewFactory factory;
  threadpool::Executer pool{"page", 2};  // last: its calls end before what they use goes
};

TEST_P(AccountsInLauncherTest, ASignedInAccountServesTheLauncherAndStaysAcrossARestart) {
  EXPECT_EQ(controller::activeAccountXuid(), "");
  const MethodAnswer noVotes = call("getCommunityVotes", R"({"eventId":"e1"})");
  ASSERT_TRUE(noVotes.error);
  EXPECT_EQ(noVotes.error->errorCode, MethodErrorCodes::UNABLE_TO_GET_QMTOKEN);

  const std::string alice = signInAlice();
  ASSERT_FALSE(alice.empty());
  // The secrets went to the platform's storage, none into the file.
  const Json::Value file = json_test::parsed(accountsFile());
  EXPECT_EQ(file["accounts"][alice]["accessToken"].asString(), "");
  EXPECT_EQ(file["varnokClientToken"].asString(), "");
  EXPECT_TRUE(stored("QML|" + alice)) << ::testing::PrintToString(storedTargets());
  EXPECT_TRUE(stored("QML|varnokClientToken"));
  // The product instances' XUID and the franchise token of the vote methods are hers.
  EXPECT_EQ(controller::activeAccountXuid(), rig.xuidOf("alice"));
  const MethodAnswer votes = call("setCommunityVotes", R"({"eventId":"e1","votes":["a"]})");
  EXPECT_TRUE(votes.success) << votes.error->errorMessage;

  restart();
  const Json::Value data = json_test::parsed(call("getAccountData").result);
  EXPECT_TRUE(data["errors"].empty()) << data.toStyledString();
  EXPECT_EQ(data["activeAccount"].asString(), alice);
  EXPECT_TRUE(data["hasSecureStorageAccess"].asBool());
  EXPECT_TRUE(factory.views().empty()) << "no window on a silent sign-in";
  ASSERT_TRUE(rig.store().accounts.count(alice));
  EXPECT_TRUE(rig.store().accounts.at(alice).accessToken.value_or("").size() > 0)
      << "the token came back from the storage";
  EXPECT_EQ(controller::activeAccountXuid(), rig.xuidOf("alice"));

  ASSERT_TRUE(call("logoutAccount", R"({"id":")" + alice + R"("})").success);
  EXPECT_FALSE(stored("QML|" + alice));
  for (const std::string& target : storedTargets())
    EXPECT_EQ(target.find("QML|" + rig.xuidOf("alice") + "|"), std::string::npos) << target;
  EXPECT_EQ(controller::activeAccountXuid(), "");
}

TEST_P(AccountsInLauncherTest, ALegacySignInWithoutKeepingItEndsWithTheLauncher) {
  const MethodAnswer answer = call(
      "loginWithCredentials",
      R"({"username":"rowan@example.test","password":"correct horse","keepMeLoggedIn":false})");
  ASSERT_TRUE(answer.success) << answer.error->errorMessage;
  const Json::Value account = json_test::parsed(answer.result);
  const std::string id = account["id"].asString();
  EXPECT_FALSE(account["persistent"].asBool());
  EXPECT_EQ(rig.store().activeAccountLocalId, std::optional<std::string>(id));
  const Json::Value file = json_test::parsed(accountsFile());
  EXPECT_FALSE(file.isMember("accounts") && file["accounts"].isMember(id)) << accountsFile();
  EXPECT_FALSE(file.isMember("activeAccountLocalId")) << accountsFile();
  const std::string token = rig.store().accounts.at(id).accessToken.value_or("");
  ASSERT_TRUE(rig.legacyServer.isLive(token));

  rig.release();
  EXPECT_EQ(rig.legacyServer.requestsAt("/invalidate").size(), 1u);
  EXPECT_FALSE(rig.legacyServer.isLive(token)) << "the server was told the session ended";
  EXPECT_TRUE(rig.store().accounts.empty());
  EXPECT_FALSE(stored("QML|" + id));
}

// While a sign-in window is open the launcher answers: a task posted to the controller's event
// thread behind the telemetry send that the page's events start, and the page's calls that read
// the accounts (the account data, the capes, the name check), run as the UI host runs them with
// one of its pool's two workers busy otherwise. The window is the interactive sign-in's, a
// forced refresh's that falls back to it, or one opened at start before the silent sign-in
// (whose outcome the first account data then does not wait for). Then the window ends, and
// what opened it with it as it always did.
TEST_P(AccountsInLauncherTest, WhileASignInWindowIsOpenTheLauncherAnswers) {
  using std::chrono::seconds;
  constexpr auto kPatience = seconds(10);
  const std::string alice = signInAlice();
  ASSERT_TRUE(call("getAccountData").success);  // takes the refresh armed at start
  // The UI host waits for these on threads of their own: no worker of its pool is held.
  EXPECT_TRUE(rig.launcher->findMethod("loginWithXbox")->waitsForFuture());
  EXPECT_TRUE(rig.launcher->findMethod("getAccountData")->waitsForFuture());
  const std::pair<const char*, std::string> reads[] = {
      {"getAccountData", "{}"},
      {"getCapes", R"({"profileId":")" + alice + R"("})"},
      {"profileNameAvailable", R"({"name":"Wren"})"},
  };
  const auto closeWindows = [this] {
    for (const auto& view : factory.views())
      view->close();
  };
  const auto proceed = [this] {
    factory.mode = HeadlessWebView::Mode::Follow;
    for (const auto& view : factory.views())
      view->proceed();
  };
  // The active account's user is not the library's: its token cannot be refreshed, and a
  // forced refresh falls back to the window. Undone by the end of the case.
  const auto setActiveRemoteId = [](const std::function<std::string()>& remoteId) {
    model::accounts::AccountData::WriteAccess access;
    auto& data = access.get();
    data.accounts.at(*data.activeAccountLocalId).remoteId = remoteId();
  };
  struct Case {
    const char* name;
    std::function<void()> open;    // before the window opens
    std::pair<const char*, const char*> opener;  // the call that opens it
    std::function<void()> opened;  // once it is open
    std::function<void()> end;     // what the user does in the window
    const char* error;             // the opener's error code, "" for success
    const char* signedIn;          // whose account is active afterwards
  };
  const auto none = [] {};
  const Case cases[] = {
      // No account is armed: the sign-in page is a form that waits for the user.
      {"the user closes the window", none, {"loginWithXbox", "{}"}, none, closeWindows,
       "XAL_SIGN_IN_CANCELLED", "alice"},
      {"the user signs in",
       [this] {
         rig.identity.armAccount("bob");
         factory.mode = HeadlessWebView::Mode::Hold;
       },
       {"loginWithXbox", "{}"}, none, proceed, "", "bob"},
      {"a forced refresh's window, closed",
       [&] { setActiveRemoteId([] { return std::string("999"); }); },
       {"getAccountData", R"({"forceRefresh":true})"}, none,
       [&] {
         closeWindows();
         setActiveRemoteId([this] { return rig.xuidOf("bob"); });
       },
       "XAL_SIGN_IN_CANCELLED", "bob"},
      {"a window at start, before the silent sign-in",
       [this, closeWindows] {
         closeWindows();
         rig.release();
         factory.clear();
         rig.resetStore();
         rig.make();
         prepare(*rig.launcher);
         rig.identity.armAccount("bob");
         factory.mode = HeadlessWebView::Mode::Hold;
       },
       {"loginWithXbox", "{}"},
       [this] {
         rig.launcher->start();
         rig.started = true;
       },
       proceed, "", "bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    const std::string activeBefore = rig.store().activeAccountLocalId.value_or("");
    const std::size_t windows = factory.views().size();
    auto opener = dispatch(c.opener.first, c.opener.second);
    // The pool's other worker is busy with something else throughout.
    std::promise<void> busy;
    auto busyEnds = busy.get_future().share();
    auto otherWork = pool.submit([busyEnds] { busyEnds.wait(); }, 0);
    // Ends the window and the other work on every way out, before anything waits for them.
    struct CaseEnd {
      const std::function<void()>& end;
      std::promise<void>& busy;
      ~CaseEnd() {
        end();
        busy.set_value();
      }
    } caseEnd{c.end, busy};
    ASSERT_TRUE(testsupport::eventually([&] { return factory.views().size() > windows; }))
        << "the window never opened";
    c.opened();

    for (int event = 0; event < 11; ++event)  // more than ten queued send at once
      rig.launcher->postTelemetryEvent("page_event",
                                       io::quillmereservices::PrivacyTagEnterprise::SupportData,
                                       Json::Value());
    auto task = std::make_shared<std::promise<void>>();
    auto ran = task->get_future();
    asio::post(rig.launcher->getEventThread()->ioContext, [task] { task->set_value(); });
    std::vector<std::future<MethodAnswer>> answers;
    for (const auto& [method, parameters] : reads)
      answers.push_back(dispatch(method, parameters));
    EXPECT_EQ(ran.wait_for(kPatience), std::future_status::ready)
        << "the event thread's task waited for the window";
    for (std::size_t read = 0; read < answers.size(); ++read)
      EXPECT_EQ(answers[read].wait_for(kPatience), std::future_status::ready)
          << reads[read].first << " waited for the window";
    EXPECT_EQ(opener.wait_for(seconds(0)), std::future_status::timeout)
        << "the window was open throughout";

    c.end();
    const MethodAnswer answer = opener.get();
    EXPECT_TRUE(answer.success || *c.error) << answer.error->errorMessage;
    EXPECT_EQ(errorOf(answer), c.error);
    for (std::size_t read = 0; read < answers.size(); ++read) {
      const MethodAnswer answered = answers[read].get();
      ASSERT_TRUE(answered.success) << reads[read].first << ": " << answered.error->errorMessage;
      if (read == 0) {
        EXPECT_EQ(json_test::parsed(answered.result)["activeAccount"].asString(), activeBefore)
            << "the account data of the store as it was while the window was open";
      }
    }
    const model::accounts::AccountData after = rig.store();
    ASSERT_TRUE(after.activeAccountLocalId);
    ASSERT_TRUE(after.accounts.count(*after.activeAccountLocalId));
    EXPECT_EQ(after.accounts.at(*after.activeAccountLocalId).remoteId, rig.xuidOf(c.signedIn));
    EXPECT_EQ(controller::activeAccountXuid(), rig.xuidOf(c.signedIn));
  }
}

// The Secret Service only: the encrypted file has no lock.
class AccountsOnALockedKeyringTest : public AccountsInLauncherTest {};

TEST_P(AccountsOnALockedKeyringTest, AStartOnALockedKeyringKeepsEveryTokenAndTheClientToken) {
  const std::string alice = signInAlice();
  const MethodAnswer legacy = call(
      "loginWithCredentials",
      R"({"username":"rowan@example.test","password":"correct horse","keepMeLoggedIn":true})");
  ASSERT_TRUE(legacy.success) << legacy.error->errorMessage;
  const std::string rowan = json_test::parsed(legacy.result)["id"].asString();
  ASSERT_TRUE(call("switchAccount", R"({"id":")" + alice + R"("})").success);
  const model::accounts::AccountData before = rig.store();
  ASSERT_TRUE(before.varnokClientToken.has_value());

  // The second start finds the keyring locked, and it is unlocked later in that run.
  rig.release();
  factory.clear();
  ASSERT_TRUE(testsupport::lockTestKeyring());
  restart();
  const Json::Value locked = json_test::parsed(call("getAccountData").result);
  EXPECT_EQ(locked["activeAccount"].asString(), alice) << locked.toStyledString();
  const Json::Value file = json_test::parsed(accountsFile());
  EXPECT_EQ(file["varnokClientToken"], "") << accountsFile();
  EXPECT_EQ(file["accounts"][rowan]["accessToken"], "") << accountsFile();
  ASSERT_TRUE(testsupport::unlockTestKeyring());
  ASSERT_TRUE(call("getAccountData").success);
  EXPECT_EQ(rig.store().varnokClientToken, before.varnokClientToken);

  // The third start has every token and the installation's client token.
  restart();
  const Json::Value third = json_test::parsed(call("getAccountData").result);
  EXPECT_TRUE(third["errors"].empty()) << third.toStyledString();
  EXPECT_EQ(third["activeAccount"].asString(), alice);
  const model::accounts::AccountData now = rig.store();
  EXPECT_EQ(now.varnokClientToken, before.varnokClientToken);
  ASSERT_TRUE(now.accounts.count(rowan));
  EXPECT_EQ(now.accounts.at(rowan).accessToken, before.accounts.at(rowan).accessToken);
  EXPECT_TRUE(rig.legacyServer.isLive(now.accounts.at(rowan).accessToken.value_or("")));
  EXPECT_FALSE(now.accounts.at(alice).accessToken.value_or("").empty());
  EXPECT_EQ(controller::activeAccountXuid(), rig.xuidOf("alice"));
}

INSTANTIATE_TEST_SUITE_P(Keyring, AccountsOnALockedKeyringTest,
                         ::testing::Values("secret-service"),
                         [](const auto&) { return std::string("SecretService"); });

INSTANTIATE_TEST_SUITE_P(Backends,
                         AccountsInLauncherTest,
                         ::testing::Values("file", "secret-service"),
                         [](const auto& info) {
                           return info.param == "file" ? std::string("File")
                                                       : std::string("SecretService");
                         });

}  // namespace

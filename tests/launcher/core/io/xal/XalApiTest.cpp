/*
 * Exercises the sign-in facade from outside: it maps result codes, picks a services URL, delivers
 * user changes, cancels pending calls at shutdown and switches accounts. A typical test opens the
 * facade with openApi(), arms an account on the fake identity service, starts a call and waits on
 * a future for what the callback gave. Callbacks may come from another thread, so results travel
 * through promises and atomics. Handles that come through the rig's sign-in helpers are listed
 * there and closed by closeApi(), so a test that gives one away must call forget() first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

#include "launcher/core/model/LauncherSettings.h"
#include "launcher/xal/XalResults.h"
#include "tests/launcher/core/io/xal/XalFlowsFixture.h"

namespace {

using io::XalStatus;

class XalApiTest : public XalFlowsFixture {};

// The reports check sits between the two halves on purpose: mapped codes must leave no report, and
// the unmapped one afterwards must leave one. Moved to the end, the emptiness check would fail on
// the report that the last case provokes.
TEST_F(XalApiTest, StatusFromHResult) {
  const std::pair<HRESULT, XalStatus> cases[] = {
      {S_OK, XalStatus::Success},
      {E_INVALIDARG, XalStatus::InvalidArgument},
      {static_cast<HRESULT>(0x89235107), XalStatus::InvalidArgument},
      {E_FAIL, XalStatus::GeneralFailure},
      {E_ABORT, XalStatus::Cancelled},
      {E_XAL_UIREQUIRED, XalStatus::UiRequired},
      {E_XAL_NOTINITIALIZED, XalStatus::NotInitialized},
      {WININET_E_TIMEOUT, XalStatus::Timeout},
      {HTTP_E_STATUS_FORBIDDEN, XalStatus::Forbidden},
      {E_XAL_SERVICEOUTAGE, XalStatus::ServiceOutage},
      {WININET_E_DECODING_FAILED, XalStatus::ContentDecodeError},
  };
  for (const auto& [result, status] : cases)
    EXPECT_EQ(io::XalApi::statusFromHResult(result), status) << std::hex << result;
  EXPECT_TRUE(log.reports().empty());

  EXPECT_EQ(io::XalApi::statusFromHResult(E_NOT_SUPPORTED), XalStatus::Unhandled);
  // The report prints the code as eight hex digits without a prefix: E_NOT_SUPPORTED is
  // 0x80070032, hence "80070032".
  EXPECT_TRUE(anyContains(log.reports(), "Unhandled HRESULT passed from Xal, hex value: 80070032"));
}

// Matching is exact and case-sensitive: "STAGING" gives the staging URL, while "staging", an unset
// value and "PRODUCTION" all give the production one.
TEST_F(XalApiTest, ServicesBaseUrlIsStagingOnlyForExactlyStaging) {
  io::XalSettings settings = io::xalSettings();
  settings.servicesApiProductionUrl = "https://production.test";
  settings.servicesApiStagingUrl = "https://staging.test";
  io::setXalSettingsForTesting(settings);
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "https://production.test"},
      {"STAGING", "https://staging.test"},
      {"staging", "https://production.test"},
      {"PRODUCTION", "https://production.test"},
  };
  for (const auto& [environment, expected] : cases) {
    {
      // The inner block ends the write access before servicesApiBaseUrl() runs, so the URL is
      // computed after the change is complete.
      model::LauncherSettings::WriteAccess access;
      access.get().quillmereServicesEnvironment = environment;
    }
    EXPECT_EQ(io::servicesApiBaseUrl(), expected);
  }
  // The rig's destructor puts the XAL settings back but does not touch the launcher settings, so
  // the test has to unset the environment itself or later tests would start with the last case's
  // value.
  model::LauncherSettings::WriteAccess access;
  access.get().quillmereServicesEnvironment.reset();
}

// The plain GamecoreApi answers E_NOT_SUPPORTED, and the facade has no return value to show for it
// here, so the log is what the test reads. The code appears there as signed decimal: 0x80070032 is
// 2147942450 unsigned, and less 4294967296 that is -2147024846. A null API is also just logged.
TEST_F(XalApiTest, TheGamingServicesRefuseTheUserChangeRegistration) {
  openApi();
  auto gamecore = std::make_shared<io::gamecore::GamecoreApi>();
  io::gamecore::GamecoreApi::ConnectivityHint hint;
  EXPECT_EQ(gamecore->getConnectivityLevel(hint), E_NOT_SUPPORTED);
  EXPECT_FALSE(hint.known);
  api->registerUserChangeHandler(gamecore);
  EXPECT_TRUE(logged("Failed to register user callback: -2147024846"));
  api->registerUserChangeHandler(nullptr);
  EXPECT_TRUE(logged("Missing dependent API during initialization"));
}

// A gaming-services API that accepts the registration, so that user changes can be delivered.
class AcceptingGamecore : public io::gamecore::GamecoreApi {
 public:
  // Stores the entry point and its context, so that a test can call entry(context, localId,
  // change) itself, in the place of the gaming services. The stored context belongs to the facade
  // that registered, so the entry must be called while that facade is open.
  HRESULT registerUserChangeEventHandler(void* context,
                                         UserChangeEntry* entry,
                                         std::uint64_t* token) override {
    this->context = context;
    this->entry = entry;
    *token = 7;
    return S_OK;
  }
  void* context = nullptr;
  UserChangeEntry* entry = nullptr;
};

TEST_F(XalApiTest, UserChangesReachTheHandlerThroughATestRegistration) {
  openApi();
  const auto signIn = signInAs("alice");
  ASSERT_EQ(signIn.status, XalStatus::Success);
  XalUserLocalId localId{};
  ASSERT_EQ(XalUserGetLocalId(signIn.user, &localId), S_OK);

  std::vector<std::pair<io::XalUserStateChange, std::string>> seen;
  // The handler's result decides who owns the handle it was given: true keeps it past the call,
  // false leaves it with the caller. The user id is therefore read inside the handler, while the
  // handle is valid in both cases.
  api->getContext()->userChangeHandler = [&](io::XalUserStateChange change, XalUserHandle user) {
    std::string xuid;
    api->getUserId(user, xuid);
    seen.emplace_back(change, xuid);
    return change == io::XalUserStateChange::SigningOut;  // keeps that handle
  };
  auto gamecore = std::make_shared<AcceptingGamecore>();
  api->registerUserChangeHandler(gamecore);
  ASSERT_NE(gamecore->entry, nullptr);

  // Five deliveries give two handler calls. Change 1 arrives as SigningOut, 2 is logged and
  // ignored, 3 arrives as GamertagChanged and 9 is logged as unsupported. The last one uses a
  // valid change with a local id that belongs to no user, so it stops when the handle is looked
  // up.
  gamecore->entry(gamecore->context, localId.value, 1);
  gamecore->entry(gamecore->context, localId.value, 2);
  gamecore->entry(gamecore->context, localId.value, 3);
  gamecore->entry(gamecore->context, localId.value, 9);
  gamecore->entry(gamecore->context, localId.value + 100, 3);
  const std::vector<std::pair<io::XalUserStateChange, std::string>> expected = {
      {io::XalUserStateChange::SigningOut, xuidOf("alice")},
      {io::XalUserStateChange::GamertagChanged, xuidOf("alice")},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(logged("Ignoring signed out state"));
  EXPECT_TRUE(logged("Unsupported change: 9"));
  EXPECT_TRUE(logged("Failed to get user handle: "));
  // The handler kept the signing-out handle: it is the test's to close.
  XalUserHandle kept = nullptr;
  ASSERT_EQ(XalFindUserByLocalId(localId, &kept), S_OK);
  XalUserCloseHandle(kept);
  XalUserCloseHandle(signIn.user);
}

TEST_F(XalApiTest, ADestructionWithoutShutdownWarnsAndShutsDown) {
  openApi();
  // Dropping the last reference runs the destructor without a shutdown() before it. The rig keeps
  // its own pointer to the worker, so the test can still ask for the queue afterwards; a null
  // queue shows that the destructor did the shutdown.
  api.reset();
  EXPECT_TRUE(logged("XALApi destruction called without explicit shutdown"));
  EXPECT_EQ(worker->getQueue(), nullptr) << "the worker was shut down";
}

TEST_F(XalApiTest, ShutdownCancelsASignInWaitingForTheWindow) {
  openApi();
  // The page never redirects, so the window cannot finish by itself and the sign-in is still
  // pending when shutdown() comes.
  identity.setSignInPage(fakes::FakeIdentityService::SignInPage::NeverRedirect);
  std::atomic<int> calls{0};
  std::promise<SignIn> done;
  auto result = done.get_future();
  // Counts the calls instead of using beginSignIn(), because the total is checked after everything
  // has ended. The guard matters: a second set_value on the same promise would throw inside the
  // callback.
  api->signInWithUi([&](XalStatus status, XalUserHandle user) {
    if (++calls == 1)
      done.set_value({status, user});
  });
  // Without this wait the shutdown could come before the window has opened its page, and the test
  // would cover an earlier stage of the sign-in.
  ASSERT_TRUE(identity.waitForRequests(2, kPatience)) << "the window never opened the page";
  api->shutdown();
  const SignIn cancelled = wait(result);
  EXPECT_EQ(cancelled.status, XalStatus::Cancelled);
  EXPECT_EQ(cancelled.user, nullptr);
  // The user closes the window afterwards: the library answers that completion with an error,
  // and nothing calls back again.
  for (const auto& view : factory.views())
    view->close();
  for (const auto& view : factory.views())
    EXPECT_TRUE(view->waitForEnd());
  // Runs shutdown() a second time and ends the worker, so a late callback has had its chance
  // before the count is read.
  closeApi();
  EXPECT_EQ(calls.load(), 1);
}

// The clean-up at shutdown cancels every call that waits on the service: each answers the
// cancel status (22), never a general failure, and the shutdown stops the request rather than
// waiting for an answer the service holds back for a day.
TEST_F(XalApiTest, ShutdownAnswersEveryCallWaitingOnTheServiceWithCancelled) {
  using Start = std::function<void(XalUserHandle, std::function<void(XalStatus)>)>;
  // Each entry starts one call and reduces its callback to the status, so one loop can check them
  // all. The callbacks copy `done`, since they run after the lambda that started the call has
  // returned.
  const std::pair<const char*, Start> cases[] = {
      {"silent sign-in",
       [&](XalUserHandle, auto done) {
         api->trySignInSilently([done](XalStatus status, XalUserHandle) { done(status); });
       }},
      {"token",
       [&](XalUserHandle user, auto done) {
         // The forced refresh is what makes this case wait on the service: the loop requires a new
         // request in the journal, which an answer from a cache would not produce.
         api->getTokenAndSignature(user, kServicesParty, true,
                                   [done](XalStatus status, std::string) { done(status); });
       }},
      {"gamer picture",
       [&](XalUserHandle user, auto done) {
         api->getGamerPicture(user, XalGamerPictureSize_Small,
                              [done](XalStatus status, std::string) { done(status); });
       }},
  };
  for (const auto& [name, start] : cases) {
    SCOPED_TRACE(name);
    // The previous pass left a delay of a day, and the sign-in below would wait for it.
    identity.setDelay(std::chrono::milliseconds(0));
    openApi();
    const auto alice = signInAs("alice");
    ASSERT_EQ(alice.status, XalStatus::Success);
    if (std::string(name) == "silent sign-in") {
      // The silent case needs nobody signed in but alice's keys still stored, so the sign-out does
      // not evict. It also closes alice's handle, which this case's start function ignores.
      ASSERT_EQ(signOut(alice.user, false), XalStatus::Success);
    }
    // Taken after the sign-in, so that before + 1 can be reached just by a request of the call
    // under test. If the sign-in left 5 requests, the wait below ends at the sixth.
    const std::size_t before = identity.journal().size();
    identity.setDelay(std::chrono::hours(24));
    std::promise<XalStatus> done;
    auto result = done.get_future();
    start(alice.user, [&done](XalStatus status) { done.set_value(status); });
    ASSERT_TRUE(identity.waitForRequests(before + 1, kPatience)) << "no request went out";
    api->shutdown();
    EXPECT_EQ(wait(result), XalStatus::Cancelled);
    // Ends this pass's facade and worker while `done` still exists, as the callback holds a
    // reference to it; the next pass makes new ones.
    closeApi();
  }
  identity.setDelay(std::chrono::milliseconds(0));
}

// A sign-out whose task goes with the queue before it completed still answers, once, and
// leaves the handle with its caller.
TEST_F(XalApiTest, ASignOutDroppedWithTheQueueAnswersCancelledOnce) {
  openApi();
  const auto alice = signInAs("alice");
  ASSERT_EQ(alice.status, XalStatus::Success);
  // closeApi() below closes the handle that the rig lists for alice. The duplicate is not on that
  // list, so it outlives the first facade and can be handed to the second.
  const XalUserHandle kept = XalUserDuplicateHandle(alice.user);
  closeApi();
  // A worker whose thread never runs: nothing on its queue completes before it closes.
  worker = std::make_shared<io::xasync::TaskQueueWorker>();
  // Built by hand because openApi() would start the worker, and the sign-out could then complete
  // before the shutdown.
  api = std::make_shared<io::XalApi>(&filesystem, work, saveThread, tokens, worker);
  std::atomic<int> calls{0};
  std::promise<XalStatus> done;
  auto result = done.get_future();
  api->signOut(
      kept,
      [&](XalStatus status) {
        if (++calls == 1)
          done.set_value(status);
      },
      false);
  api->shutdown();
  EXPECT_EQ(wait(result), XalStatus::Cancelled);
  EXPECT_EQ(calls.load(), 1);
  // A cancelled sign-out has not closed the handle, unlike a successful one, so the test closes
  // its duplicate.
  XalUserCloseHandle(kept);
}

class XalAccountSwitchTest : public XalFlowsFixture {
 public:
  // Signs `name` in with the window and out again, so that its keys stay for a silent sign-in.
  void remember(const std::string& name) {
    // The asserts return from this helper but do not stop the test that called it; such a test
    // goes on and fails later with no remembered account.
    const auto signIn = addAccount(name);
    ASSERT_EQ(signIn.status, XalStatus::Success);
    ASSERT_EQ(signOut(signIn.user, false), XalStatus::Success);
  }
  std::string idOf(XalUserHandle user) {
    std::string xuid;
    api->getUserId(user, xuid);
    return xuid;
  }
};

TEST_F(XalAccountSwitchTest, WithoutACurrentUserTheTargetSignsInSilently) {
  openApi();
  remember("alice");
  // Both counts are taken after remember(), whose own window and sign-out would otherwise be
  // included.
  const int cleanups = cookieCleanups.load();
  const std::size_t windows = factory.views().size();
  const auto result = switchAccount(nullptr, xuidOf("alice"), false);
  EXPECT_EQ(result.status, XalStatus::Success);
  EXPECT_EQ(idOf(result.user), xuidOf("alice"));
  EXPECT_EQ(cookieCleanups.load(), cleanups) << "no sign-out reached the library";
  EXPECT_EQ(factory.views().size(), windows);
}

TEST_F(XalAccountSwitchTest, ATargetThatNeedsTheWindowGetsIt) {
  openApi();
  remember("bob");
  // With bob's refresh keys revoked, the stored sign-in cannot be renewed silently, which leaves
  // the window as the way in.
  identity.revokeRefreshKeys(identity.account("bob").xuid);
  const auto alice = addAccount("alice");
  ASSERT_EQ(alice.status, XalStatus::Success);
  const std::size_t windows = factory.views().size();
  // Must follow addAccount("alice"), which arms alice for the page; armed earlier, bob would be
  // replaced.
  identity.armAccount("bob");
  const auto result = switchAccount(alice.user, xuidOf("bob"), true);
  // The switch signs alice out, which closes her handle, so it leaves the rig's list before
  // closeApi() goes through it.
  forget(alice.user);
  EXPECT_EQ(result.status, XalStatus::Success);
  EXPECT_EQ(idOf(result.user), xuidOf("bob"));
  EXPECT_EQ(factory.views().size(), windows + 1);
}

TEST_F(XalAccountSwitchTest, AClosedWindowReportsTheCancelWithThePreviousUser) {
  openApi();
  const auto alice = signInAs("alice");
  ASSERT_EQ(alice.status, XalStatus::Success);
  // Set after alice's sign-in, which needs a window that completes.
  factory.mode = HeadlessWebView::Mode::Cancel;
  const auto result = switchAccount(alice.user, std::nullopt, true);
  forget(alice.user);
  EXPECT_EQ(result.status, XalStatus::Cancelled);
  ASSERT_NE(result.user, nullptr);
  EXPECT_EQ(idOf(result.user), xuidOf("alice"));
  EXPECT_EQ(storageData().activeUserXuid, xuidOf("alice"));
}

TEST_F(XalAccountSwitchTest, AClosedWindowWithoutPreviousUserReportsTheCancelAlone) {
  openApi();
  factory.mode = HeadlessWebView::Mode::Cancel;
  const auto result = switchAccount(nullptr, std::nullopt, true);
  EXPECT_EQ(result.status, XalStatus::Cancelled);
  EXPECT_EQ(result.user, nullptr);
}

// At start, before the silent sign-in, nobody is signed in: a window closed then keeps the
// stored user, whom the silent sign-in afterwards finds.
TEST_F(XalAccountSwitchTest, AWindowClosedBeforeTheSilentSignInKeepsTheStoredUser) {
  openApi();
  ASSERT_EQ(signInAs("alice").status, XalStatus::Success);
  // The restart closes alice's handle, writes the storage file and reads it again, so alice is now
  // known from the file alone.
  restartApi();
  factory.mode = HeadlessWebView::Mode::Cancel;
  const auto cancelled =
      waitForSignIn([this](auto callback) { api->signInWithUiForUser("", callback); });
  EXPECT_EQ(cancelled.status, XalStatus::Cancelled);
  EXPECT_EQ(cancelled.user, nullptr);
  EXPECT_EQ(storageData().activeUserXuid, xuidOf("alice"));
  // The factory is still in Cancel mode, so this success also shows that no window was needed.
  const auto silent = signInSilently();
  ASSERT_EQ(silent.status, XalStatus::Success);
  EXPECT_EQ(idOf(silent.user), xuidOf("alice"));
}

// With neither a target nor the window there is nobody to sign in: the switch ends after the
// sign-out and reports Success with a null user.
TEST_F(XalAccountSwitchTest, NoTargetWithoutTheWindowCallsBackOnceSignedOut) {
  openApi();
  const auto alice = signInAs("alice");
  ASSERT_EQ(alice.status, XalStatus::Success);
  std::atomic<int> calls{0};
  std::promise<SignIn> done;
  auto result = done.get_future();
  api->switchAccount(alice.user, std::nullopt, false, [&](XalStatus status, XalUserHandle user) {
    if (++calls == 1)
      done.set_value({status, user});
  });
  forget(alice.user);
  const SignIn switched = wait(result);
  EXPECT_EQ(switched.status, XalStatus::Success);
  EXPECT_EQ(switched.user, nullptr);
  closeApi();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace

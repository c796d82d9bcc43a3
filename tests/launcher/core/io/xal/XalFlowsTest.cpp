/*
 * Runs the launcher's sign-in API against a fake identity service, one whole user story per
 * parameterised test. Each story is a plain function that receives the running fixture: it opens
 * the API, provokes a situation at the service, the token store, the network or the sign-in
 * window, then compares the returned status with the request counts and with what was stored. The
 * functions are listed in a table whose entries become the test instances, so a story missing from
 * the table never runs. Request counts add up over a story, which makes the order of its steps
 * part of what it checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>

#include "launcher/xal/XalResults.h"
#include "launcher/core/io/xal/RequestFailureCache.h"
#include "launcher/xal/XalSettings.h"
#include "tests/launcher/core/io/xal/XalFlowsFixture.h"

namespace {

using io::XalStatus;
using namespace std::chrono_literals;

class XalFlowsTest;

// Couples a story with the name its test instance gets. The function takes the fixture by
// reference, which is why the class is declared ahead of this struct.
struct Scenario {
  const char* name;
  std::function<void(XalFlowsTest&)> run;
};

class XalFlowsTest : public XalFlowsFixture, public ::testing::WithParamInterface<Scenario> {
 public:
  // Uses EXPECT because gtest's fatal ASSERT macros need a function returning void. If the lookup
  // fails, the failure is recorded and the caller compares whatever the string holds.
  std::string idOf(XalUserHandle user) {
    std::string xuid;
    EXPECT_EQ(api->getUserId(user, xuid), XalStatus::Success);
    return xuid;
  }
  // A sign-in that ended with `expected` before any code was exchanged: nobody signed in.
  void expectNoCodeExchanged(const SignIn& signIn, XalStatus expected) {
    // The count at /token covers the whole story so far, so this helper only fits a story in which
    // no earlier sign-in exchanged a code.
    EXPECT_EQ(signIn.status, expected);
    EXPECT_EQ(signIn.user, nullptr);
    EXPECT_EQ(identity.requestsAt("/token"), 0u);
    EXPECT_EQ(storageData().activeUserXuid, "");
  }
  // Tells whether some key in the token store starts with the prefix. Searching with rfind from
  // position 0 can only match at the very beginning, so a prefix found later in a key does not
  // count.
  bool tokenStorageHolds(const std::string& prefix) {
    const auto values = tokens->values();
    return std::any_of(values.begin(), values.end(),
                       [&](const auto& entry) { return entry.first.rfind(prefix, 0) == 0; });
  }
};

// With nobody known, a silent sign-in must end by asking for UI without trying a token exchange.
// The device is registered all the same, and its identity is kept in the shared "common" group,
// since it belongs to no user.
void firstSilentSignIn(XalFlowsTest& t) {
  t.openApi();
  const auto signIn = t.signInSilently();
  EXPECT_EQ(signIn.status, XalStatus::UiRequired);
  EXPECT_EQ(signIn.user, nullptr);
  EXPECT_EQ(t.identity.requestsAt("/token"), 0u);
  EXPECT_EQ(t.identity.requestsAt("/device/register"), 1u);
  const auto data = t.storageData();
  EXPECT_EQ(data.activeUserXuid, "");
  EXPECT_EQ(data.credentials.at("common").count("Xal.Production." + t.clientId() +
                                                  ".DeviceIdentity"),
            1u);
}

// The full path through the window: page, redirect with a code, one code exchange, one
// authorization. It then checks where each result was stored.
void interactiveAlice(XalFlowsTest& t) {
  t.openApi();
  const auto signIn = t.signInAs("alice");
  // Fatal, because everything below uses the user handle, which is null after a failed sign-in.
  ASSERT_EQ(signIn.status, XalStatus::Success);
  EXPECT_EQ(t.idOf(signIn.user), t.xuidOf("alice"));
  std::string gamertag;
  EXPECT_EQ(t.api->getGamertag(signIn.user, XalGamertagComponent_Classic, gamertag),
            XalStatus::Success);
  EXPECT_EQ(gamertag, "Alice");
  bool signedIn = false;
  EXPECT_EQ(t.api->getUserState(signIn.user, signedIn), XalStatus::Success);
  EXPECT_TRUE(signedIn);

  const auto data = t.storageData();
  EXPECT_EQ(data.activeUserXuid, t.xuidOf("alice"));
  const auto values = t.tokens->values();
  EXPECT_EQ(values.count(t.userKey("alice", "RefreshToken")), 1u);
  EXPECT_EQ(values.count(t.userKey("alice", "Profile")), 1u);
  // The user's secrets go to the token store, while the device identity stays in the file-side
  // storage checked next. Finding it among the tokens would mean that the two stores were mixed
  // up.
  for (const auto& [key, value] : values)
    EXPECT_EQ(key.find("DeviceIdentity"), std::string::npos) << key;
  EXPECT_EQ(data.credentials.at("common").count("Xal.Production." + t.clientId() +
                                                  ".DeviceIdentity"),
            1u);
  // Staged values must have been moved to their user by the end of the sign-in. A leftover here
  // would be data that no user owns.
  EXPECT_TRUE(static_cast<io::XalMultiUserStorage&>(t.api->getContext()->storageForTesting())
                  .stagingForTesting()
                  .empty());

  // One request at each path shows that nothing was retried or fetched twice during a healthy
  // sign-in.
  EXPECT_EQ(t.identity.requestsAt("/signin"), 1u);
  EXPECT_EQ(t.identity.requestsAt("/token"), 1u);
  EXPECT_EQ(t.identity.requestsAt("/authorize"), 1u);
  const auto views = t.factory.views();
  ASSERT_EQ(views.size(), 1u);
  const auto addresses = views[0]->addresses();
  // The single window saw two addresses: the page it was opened with and the final one carrying
  // the code.
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(addresses[1].rfind(t.identity.baseUrl() + "/signin/done?code=", 0), 0u);
}

// Tokens are cached for each relying party, and the force flag goes round that cache. The request
// count shows it: two parties give 2, an unforced repeat leaves it at 2, and a forced one makes it
// 3.
void tokensForBothParties(XalFlowsTest& t) {
  t.openApi();
  const auto signIn = t.signInAs("alice");
  ASSERT_EQ(signIn.status, XalStatus::Success);
  const auto services = t.token(signIn.user, XalFlowsFixture::kServicesParty, false);
  const auto playFab = t.token(signIn.user, XalFlowsFixture::kPlayFabParty, false);
  EXPECT_EQ(services.first, XalStatus::Success);
  EXPECT_EQ(playFab.first, XalStatus::Success);
  EXPECT_EQ(services.second.rfind("XBL3.0 x=", 0), 0u);
  EXPECT_NE(services.second, playFab.second);
  EXPECT_EQ(t.identity.requestsAt("/rp-token"), 2u);

  // Compares status and token together, so the repeat must return the very same token and not
  // merely another valid one.
  EXPECT_EQ(t.token(signIn.user, XalFlowsFixture::kServicesParty, false), services);
  EXPECT_EQ(t.identity.requestsAt("/rp-token"), 2u);
  const auto forced = t.token(signIn.user, XalFlowsFixture::kServicesParty, true);
  EXPECT_EQ(forced.first, XalStatus::Success);
  EXPECT_NE(forced.second, services.second);
  EXPECT_EQ(t.identity.requestsAt("/rp-token"), 3u);
}

void gamerPicture(XalFlowsTest& t) {
  t.openApi();
  const auto signIn = t.signInAs("alice");
  ASSERT_EQ(signIn.status, XalStatus::Success);
  // The callback writes to this local promise by reference, so the function has to wait for the
  // result before it returns.
  std::promise<std::pair<XalStatus, std::string>> done;
  auto result = done.get_future();
  t.api->getGamerPicture(signIn.user, XalGamerPictureSize_Small,
                         [&](XalStatus status, std::string bytes) {
                           done.set_value({status, std::move(bytes)});
                         });
  const auto picture = t.wait(result);
  EXPECT_EQ(picture.first, XalStatus::Success);
  EXPECT_EQ(picture.second, fakes::FakeIdentityService::picture());
  // A zero byte and a 0xFF byte in the result show that the picture was neither cut at a
  // terminator nor treated as text. They also guard the fake's own picture, which would prove
  // little without such bytes.
  EXPECT_NE(picture.second.find('\0'), std::string::npos);
  EXPECT_NE(picture.second.find('\xFF'), std::string::npos);
}

void needsResolve(XalFlowsTest& t) {
  t.openApi();
  const auto signIn = t.signInAs("alice");
  ASSERT_EQ(signIn.status, XalStatus::Success);
  // Set before the first token request for this party: a token already in the cache would answer
  // the unforced call, and the service would never be asked.
  t.identity.setNeedsResolve(XalFlowsFixture::kServicesParty, true);
  EXPECT_EQ(t.token(signIn.user, XalFlowsFixture::kServicesParty, false).first,
            XalStatus::UiRequired);
  EXPECT_EQ(t.status([&](auto callback) {
    t.api->resolveIssueWithUi(signIn.user, XalFlowsFixture::kServicesParty, callback);
  }),
            XalStatus::Success);
  EXPECT_EQ(t.identity.requestsAt("/resolve"), 1u);
  // Still unforced: after the resolve, the ordinary call must work again without the caller having
  // to bypass the cache.
  EXPECT_EQ(t.token(signIn.user, XalFlowsFixture::kServicesParty, false).first,
            XalStatus::Success);
}

// The network check is read when the context's queue starts, so the machine is offline from the
// start here. Loopback is never offline, so the service is addressed as 0.0.0.0: not a loopback
// address to the network check, yet a connection to it reaches this machine (the sign-in page).
void offline(XalFlowsTest& t) {
  setNetworkAliveForTesting(false);
  std::string address = t.identity.baseUrl();
  address.replace(address.find("127.0.0.1"), 9, "0.0.0.0");
  // The address has to be in place before the API is opened, like the offline state above.
  xal::setIdentityServiceUrlForTesting(address);
  t.openApi();
  t.expectNoCodeExchanged(t.signInAs("alice"), XalStatus::NetworkError);
}

void delayPastTimeOut(XalFlowsTest& t) {
  // A limit of 1 s against answers held for 3 s leaves a wide margin, so the time-out does not
  // depend on a fast machine.
  xal::setRequestTimeoutSecondsForTesting(1);
  t.identity.setDelay(3s);
  t.openApi();
  const auto signIn = t.signInAs("alice");
  EXPECT_EQ(signIn.status, XalStatus::Timeout);
  EXPECT_EQ(signIn.user, nullptr);
  // Lifts the delay so that requests made after the checks are not held for 3 s each.
  t.identity.setDelay(0ms);
}

// Walks through failures at each stage of a sign-in and then of a token request, in one session.
// Every fault is either served once or switched off again before the next step, so each status has
// a single cause.
void serviceFailures(XalFlowsTest& t) {
  t.openApi();
  // The last argument limits the failure to one request, so the attempts that follow meet a
  // healthy /token again.
  t.identity.failPath("/token", 400, 1);
  EXPECT_EQ(t.signInAs("alice").status, XalStatus::UiRequired) << "a refused code";
  t.identity.setAuthorizeChallenge(true);
  EXPECT_EQ(t.signInAs("alice").status, XalStatus::UiRequired) << "a refused authorization";
  EXPECT_TRUE(t.logged("WWW-Authenticate header from SISU Authorize is "));
  // Unlike failPath with a count, the challenge and the page mode below are switches. Left on,
  // they would decide the later sign-ins too.
  t.identity.setAuthorizeChallenge(false);
  t.identity.setSignInPage(fakes::FakeIdentityService::SignInPage::RedirectWithError);
  EXPECT_EQ(t.signInWithUi().status, XalStatus::GeneralFailure) << "the page refused";
  t.identity.setSignInPage(fakes::FakeIdentityService::SignInPage::Form);
  // A healthy sign-in after three failed ones provides the user for the token cases, and shows
  // that the failures left nothing behind that blocks it.
  const auto signIn = t.signInAs("alice");
  ASSERT_EQ(signIn.status, XalStatus::Success);
  const std::pair<int, XalStatus> cases[] = {
      {403, XalStatus::Forbidden},
      {503, XalStatus::ServiceOutage},
      {200, XalStatus::ContentDecodeError},  // an answer without a token
  };
  for (const auto& [status, expected] : cases) {
    t.identity.failPath("/rp-token", status, 1);
    // Forced, so that the call has to reach the service and meet the prepared answer. A status of
    // 200 still fails here, because success needs a token in the body and not just a good status
    // line.
    EXPECT_EQ(t.token(signIn.user, XalFlowsFixture::kServicesParty, true).first, expected)
        << status;
  }
}

void windowClosed(XalFlowsTest& t) {
  t.openApi();
  // Set before the sign-in opens its window. In this mode the user gives up, so no code exists and
  // /token must stay untouched.
  t.factory.mode = HeadlessWebView::Mode::Cancel;
  const auto closed = t.signInWithUi();
  EXPECT_EQ(closed.status, XalStatus::Cancelled);
  EXPECT_EQ(closed.user, nullptr);
  EXPECT_EQ(t.identity.requestsAt("/token"), 0u);

  t.factory.mode = HeadlessWebView::Mode::Follow;
  const auto signIn = t.signInAs("alice");
  ASSERT_EQ(signIn.status, XalStatus::Success);
  EXPECT_EQ(t.signOut(signIn.user, false), XalStatus::Success);
  // Counts over the whole story: the closed window and the sign-in cleaned no cookies, and the one
  // sign-out did so once.
  EXPECT_EQ(t.cookieCleanups.load(), 1);
}

// The second argument of signOut decides whether the user's keys go as well. Without eviction the
// refresh key stays and a silent sign-in works later; with it, both the keys and their listing are
// gone.
void signOutWithoutAndWithEviction(XalFlowsTest& t) {
  t.openApi();
  auto signIn = t.signInAs("alice");
  ASSERT_EQ(signIn.status, XalStatus::Success);
  EXPECT_EQ(t.signOut(signIn.user, false), XalStatus::Success);
  EXPECT_EQ(t.tokens->values().count(t.userKey("alice", "RefreshToken")), 1u);

  // The name is changed while nobody is signed in, so the silent sign-in can only report the new
  // one if it asks the service instead of replaying the stored profile.
  t.identity.setGamertag(t.identity.account("alice").xuid, "AliceAgain");
  signIn = t.signInSilently();
  ASSERT_EQ(signIn.status, XalStatus::Success);
  EXPECT_EQ(t.idOf(signIn.user), t.xuidOf("alice"));
  std::string gamertag;
  t.api->getGamertag(signIn.user, XalGamertagComponent_Classic, gamertag);
  EXPECT_EQ(gamertag, "AliceAgain") << "the service's description of the user";
  EXPECT_EQ(t.signOut(signIn.user, true), XalStatus::Success);
  // The separator belongs to the prefix, so an id that merely begins with the same digits cannot
  // match.
  EXPECT_FALSE(t.tokenStorageHolds(t.xuidOf("alice") + "|"));
  EXPECT_EQ(t.storageData().credentials.count(t.xuidOf("alice")), 0u);
}

void switchAliceToBob(XalFlowsTest& t) {
  t.openApi();
  const auto bob = t.signInAs("bob");
  ASSERT_EQ(bob.status, XalStatus::Success);
  // Signed out without eviction: Bob's refresh key has to stay, because the switch below signs him
  // in from it without a window.
  ASSERT_EQ(t.signOut(bob.user, false), XalStatus::Success);
  const auto alice = t.addAccount("alice");
  ASSERT_EQ(alice.status, XalStatus::Success);
  EXPECT_EQ(t.idOf(alice.user), t.xuidOf("alice"));

  const auto toBob = t.switchAccount(alice.user, t.xuidOf("bob"), false);
  // The switch takes over the handle it is given and answers with another, so the fixture must
  // drop the old one from its own bookkeeping.
  t.forget(alice.user);
  ASSERT_EQ(toBob.status, XalStatus::Success);
  EXPECT_EQ(t.idOf(toBob.user), t.xuidOf("bob"));
  EXPECT_EQ(t.storageData().activeUserXuid, t.xuidOf("bob"));

  const auto back = t.switchAccount(toBob.user, t.xuidOf("alice"), false);
  t.forget(toBob.user);
  ASSERT_EQ(back.status, XalStatus::Success);

  // With Bob's key refused, the switch cannot finish. It must then hand back Alice, still usable
  // and still the stored active user, rather than leave nobody signed in.
  t.identity.revokeRefreshKeys(t.identity.account("bob").xuid);
  const auto refused = t.switchAccount(back.user, t.xuidOf("bob"), false);
  t.forget(back.user);
  EXPECT_EQ(refused.status, XalStatus::UiRequired);
  ASSERT_NE(refused.user, nullptr);
  EXPECT_EQ(t.idOf(refused.user), t.xuidOf("alice"));
  EXPECT_EQ(t.storageData().activeUserXuid, t.xuidOf("alice"));
}

// Every entry point must answer NotInitialized after shutdown, leave its output alone and send
// nothing. The handle from before the shutdown is passed on purpose, so the refusal cannot be put
// down to a null user.
void afterShutdown(XalFlowsTest& t) {
  t.openApi();
  const auto signIn = t.signInAs("alice");
  ASSERT_EQ(signIn.status, XalStatus::Success);
  t.api->shutdown();
  // Taken after the shutdown, so that requests the shutdown itself may make are not counted
  // against the calls below.
  const std::size_t requests = t.identity.journal().size();

  EXPECT_EQ(t.signInSilently().status, XalStatus::NotInitialized);
  EXPECT_EQ(t.signInWithUi().status, XalStatus::NotInitialized);
  // The switch signs nobody out: the reference it was handed comes back.
  t.forget(signIn.user);
  const auto switched = t.switchAccount(signIn.user, t.xuidOf("alice"), true);
  EXPECT_EQ(switched.status, XalStatus::NotInitialized);
  EXPECT_EQ(switched.user, signIn.user);
  EXPECT_EQ(t.status([&](auto callback) { t.api->signOut(signIn.user, callback, false); }),
            XalStatus::NotInitialized);
  EXPECT_EQ(t.status([&](auto callback) {
    t.api->resolveIssueWithUi(signIn.user, XalFlowsFixture::kServicesParty, callback);
  }),
            XalStatus::NotInitialized);
  EXPECT_EQ(t.token(signIn.user, XalFlowsFixture::kServicesParty, true).first,
            XalStatus::NotInitialized);
  // A non-empty starting value makes an unwanted write visible: a failing call that cleared its
  // output would go unnoticed on an empty string.
  std::string text = "kept";
  EXPECT_EQ(t.api->getUserId(signIn.user, text), XalStatus::NotInitialized);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(t.api->getGamertag(signIn.user, XalGamertagComponent_Classic, text),
            XalStatus::NotInitialized);
  bool signedIn = true;
  EXPECT_EQ(t.api->getUserState(signIn.user, signedIn), XalStatus::NotInitialized);
  // The library itself refuses every call once cleaned up.
  XAsyncBlock block{};
  // A null queue stands for the process's default task queue. The call is refused at once through
  // its return value, so the block on the stack is never put to use.
  block.queue = nullptr;
  EXPECT_EQ(XalTryAddDefaultUserSilentlyAsync(0, &block), E_XAL_NOTINITIALIZED);
  EXPECT_EQ(t.identity.journal().size(), requests);
}

// A token is renewed within five minutes of its end, and only then.
void renewalWindow(XalFlowsTest& t) {
  t.openApi();
  const auto signIn = t.signInAs("alice");
  ASSERT_EQ(signIn.status, XalStatus::Success);
  // One second on either side of the 300 s limit. A token lasting 299 s is already inside the
  // window, so the next unforced call asks again; one lasting 301 s is still served from the
  // cache.
  const std::pair<int, bool> cases[] = {{5 * 60 - 1, true}, {5 * 60 + 1, false}};
  for (const auto& [lifetime, renewed] : cases) {
    fakes::FakeResponse answer = fakes::FakeResponse::text(
        "{\"token\":\"rp-short\",\"expiresIn\":" + std::to_string(lifetime) + "}");
    answer.contentType = "application/json";
    // Served once only, so a renewal gets the service's regular answer and not another short-lived
    // token.
    t.identity.answerPath("/rp-token", answer, 1);
    // Forced, to replace the token left by the previous case with the one whose lifetime is under
    // test.
    ASSERT_EQ(t.token(signIn.user, XalFlowsFixture::kServicesParty, true).first,
              XalStatus::Success);
    // Read after the forced call, so the difference below belongs to the unforced call alone: 1
    // for 299 s, 0 for 301 s.
    const std::size_t asked = t.identity.requestsAt("/rp-token");
    EXPECT_EQ(t.token(signIn.user, XalFlowsFixture::kServicesParty, false).first,
              XalStatus::Success);
    EXPECT_EQ(t.identity.requestsAt("/rp-token"), asked + (renewed ? 1 : 0)) << lifetime;
  }
}

// One start that meets a server error or a time-out keeps the user: the next healthy start
// signs in silently. Only a refused refresh key forgets them.
void networkHiccupAtStart(XalFlowsTest& t) {
  t.openApi();
  const auto alice = t.signInAs("alice");
  ASSERT_EQ(alice.status, XalStatus::Success);
  const std::string xuid = t.xuidOf("alice");
  const std::function<void()> hiccups[] = {
      [&] { t.identity.failPath("/token", 503, 1); },
      [&] {
        xal::setRequestTimeoutSecondsForTesting(1);
        t.identity.setDelay(3s);
      },
  };
  for (const auto& hiccup : hiccups) {
    // Put in place before the restart, so the new context meets the trouble from its first
    // request.
    hiccup();
    t.restartApi();
    const auto failed = t.signInSilently();
    // The two troubles end with different statuses, so the test only rules out success and
    // UiRequired, the answer reserved for a user who has to sign in again.
    EXPECT_NE(failed.status, XalStatus::Success);
    EXPECT_NE(failed.status, XalStatus::UiRequired);
    EXPECT_EQ(t.storageData().activeUserXuid, xuid);
    t.identity.setDelay(0ms);
    xal::setRequestTimeoutSecondsForTesting(30);
    // Without this, the failure remembered for the address would answer the next attempt, and the
    // healthy service would not be asked.
    io::RequestFailureCache::instance().clear();  // a new process remembers no failure
    t.restartApi();
    const auto again = t.signInSilently();
    ASSERT_EQ(again.status, XalStatus::Success);
    EXPECT_EQ(t.idOf(again.user), xuid);
  }
  // The contrast to the loop: here the service itself rejects the key, so the stored active user
  // is dropped and UI is required.
  t.identity.revokeRefreshKeys(t.identity.account("alice").xuid);
  t.restartApi();
  EXPECT_EQ(t.signInSilently().status, XalStatus::UiRequired);
  EXPECT_EQ(t.storageData().activeUserXuid, "");
}

// A final address whose state is not the one sent signs nobody in, and its code is never
// exchanged.
void signInStateChecked(XalFlowsTest& t) {
  t.openApi();
  // Only the page misbehaves; the account is valid, so the wrong state alone has to stop the
  // sign-in.
  t.identity.setSignInPage(fakes::FakeIdentityService::SignInPage::WrongState);
  t.expectNoCodeExchanged(t.signInAs("alice"), XalStatus::ContentDecodeError);
}

// The service's Date sets the clock skew; a date no clock can be off by (after 2262 overflows
// nanoseconds since 1970) is not kept.
void serviceDates(XalFlowsTest& t) {
  // The start of 2300 is 10,413,792,000 s after 1970, about 1.04e19 ns, while a signed 64-bit
  // count ends near 9.22e18. The 1970 date fits the type but is decades behind the real clock.
  const std::pair<std::string, bool> cases[] = {
      {"Fri, 01 Jan 2300 00:00:00 GMT", false},
      {"Sun, 31 Dec 9999 23:59:59 GMT", false},
      {"Thu, 01 Jan 1970 00:00:00 GMT", false},
  };
  for (const auto& [date, kept] : cases) {
    // Each date starts from an empty directory, with the API closed. A skew stored by an earlier
    // round would otherwise be mistaken for one derived from this date.
    std::filesystem::remove_all(t.environment.root() / "work");
    std::filesystem::create_directories(t.environment.root() / "work");
    t.identity.setDate(date);
    t.openApi();
    t.signInSilently();  // runs after the library's initialisation
    // The index operator yields an empty group when "common" does not exist yet, so the count is 0
    // where at() would throw.
    EXPECT_EQ(t.storageData().credentials["common"].count("ClockSkew"), kept ? 1u : 0u) << date;
    t.closeApi();
  }
  std::filesystem::remove_all(t.environment.root() / "work");
  std::filesystem::create_directories(t.environment.root() / "work");
  // Two minutes ahead is a skew a real clock can have, so this one must be stored.
  std::time_t ahead = std::time(nullptr) + 120;
  std::tm parts{};
  // HTTP dates are given in GMT, so the time is broken down in UTC and not in the machine's zone.
  gmtime_r(&ahead, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  t.identity.setDate(text);
  t.openApi();
  t.signInSilently();
  EXPECT_EQ(t.storageData().credentials["common"].count("ClockSkew"), 1u);
  t.identity.setDate("");
  // The directory is not wiped this time: the new context starts with the skew stored above, and
  // two minutes is enough for the warning.
  t.restartApi();
  EXPECT_TRUE(t.logged("Unusually large ClockSkew!"));
}

// A storage event that throws fails that event: the sign-in ends with a failure and an Error
// line, and the worker goes on.
void throwingStorage(XalFlowsTest& t) {
  t.openApi();
  const auto alice = t.signInAs("alice");
  ASSERT_EQ(alice.status, XalStatus::Success);
  // Signing out without eviction leaves the refresh key in the store, so the silent sign-in has to
  // read it and runs into the exception.
  ASSERT_EQ(t.signOut(alice.user, false), XalStatus::Success);
  t.tokens->throwOnReads(true);
  EXPECT_EQ(t.signInSilently().status, XalStatus::NotReady);
  EXPECT_TRUE(t.logged("Xal Read callback - Failed with an exception"));
  // A failed read says nothing about the key itself, so the user must remain the active one. Once
  // reads work again, the same user signs in without a window.
  EXPECT_EQ(t.storageData().activeUserXuid, t.xuidOf("alice"));
  t.tokens->throwOnReads(false);
  const auto again = t.signInSilently();
  EXPECT_EQ(again.status, XalStatus::Success);
}

// A keyring locked behind the screen lock: reads say so (the user is not signed out), and an
// evicting sign-out says that the keys stayed.
void lockedKeyringMidSession(XalFlowsTest& t) {
  t.openApi();
  auto alice = t.signInAs("alice");
  ASSERT_EQ(alice.status, XalStatus::Success);
  ASSERT_EQ(t.signOut(alice.user, false), XalStatus::Success);
  t.tokens->lock(true);
  EXPECT_EQ(t.signInSilently().status, XalStatus::NotReady);
  EXPECT_EQ(t.storageData().activeUserXuid, t.xuidOf("alice"));
  // The two listed keys are the refresh token and the profile. A locked read must not be taken for
  // a missing key and remove them from the list.
  EXPECT_EQ(t.storageData().credentials.at(t.xuidOf("alice")).size(), 2u);
  EXPECT_TRUE(t.logged("Xal Read callback - Failed (secure storage locked)"));
  t.tokens->lock(false);
  alice = t.signInSilently();
  ASSERT_EQ(alice.status, XalStatus::Success);

  t.tokens->lock(true);
  // Calls the API directly because this sign-out is expected to fail; the handle is then removed
  // from the fixture's bookkeeping by hand.
  EXPECT_EQ(t.status([&](auto callback) { t.api->signOut(alice.user, callback, true); }),
            XalStatus::NotReady);
  t.forget(alice.user);
  t.tokens->lock(false);
  // Checked after unlocking. Store and listing must agree: had the listing been emptied while the
  // keys stayed, nothing would point to them any more.
  EXPECT_EQ(t.tokens->values().count(t.userKey("alice", "RefreshToken")), 1u);
  EXPECT_EQ(t.storageData().credentials.at(t.xuidOf("alice")).size(), 2u)
      << "the keys that stayed are still listed";
}

// The names become part of the test names, so they must be unique and consist of letters, digits
// and underscores only.
const Scenario kScenarios[] = {
    {"FirstSilentSignIn", firstSilentSignIn},
    {"InteractiveAliceArmed", interactiveAlice},
    {"TokensForBothRelyingParties", tokensForBothParties},
    {"GamerPicture", gamerPicture},
    {"RelyingPartyNeedsResolve", needsResolve},
    {"Offline", offline},
    {"DelayPastTimeOut", delayPastTimeOut},
    {"ServiceFailures", serviceFailures},
    {"WindowClosed", windowClosed},
    {"SignOutWithoutAndWithEviction", signOutWithoutAndWithEviction},
    {"SwitchAliceToBobAndBack", switchAliceToBob},
    {"AfterShutdown", afterShutdown},
    {"RenewalWindow", renewalWindow},
    {"NetworkHiccupAtStartKeepsTheUser", networkHiccupAtStart},
    {"SignInStateChecked", signInStateChecked},
    {"ServiceDates", serviceDates},
    {"ThrowingStorage", throwingStorage},
    {"LockedKeyringMidSession", lockedKeyringMidSession},
};

// Found by gtest through the namespace of Scenario. Without it, a parameter in a failure message
// would be shown as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

// Each entry gets a fixture of its own, so no story sees another's users or counts. A failed
// ASSERT inside a story leaves only that function, which here also ends the test.
TEST_P(XalFlowsTest, Scenario) {
  GetParam().run(*this);
}

// The last argument turns the entry's name into the suffix, as in
// Flows/XalFlowsTest.Scenario/Offline, which can be used to filter for a single story.
INSTANTIATE_TEST_SUITE_P(Flows,
                         XalFlowsTest,
                         ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

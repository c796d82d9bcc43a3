/*
 * Checks how the identity fetches, keeps, renews and drops its game-services token and its QM
 * token, with a user signed in before each test body. A retrieval goes from the held token to the
 * library's token source and from there to a login at the fake game services, so the tests count
 * the calls at both ends. The QM token is fetched from the fake franchise services and expires on
 * its own schedule. Tests change the outcome by moving the clocks, scripting a fake's answer or
 * replacing the token source, and tell one branch from another by its log record.
 */
#include <gtest/gtest.h>

#include <string>

#include "launcher/core/model/LauncherSettings.h"
#include "tests/launcher/core/controller/xboxlive/IdentityFixture.h"

namespace {

using controller::UserIdentity;
using io::XalStatus;
using TokenType = controller::UserIdentity::TokenType;
using namespace std::chrono_literals;

// Signing in leaves no game-services token behind: the first retrieval of a test still has to ask
// the library, which is why it logs [first] and brings tokenCalls to 1.
class UserIdentityTokensTest : public IdentityFixture {
 protected:
  // EXPECT rather than ASSERT, since GoogleTest's fatal assertions return from the function and
  // can't be used in a constructor.
  UserIdentityTokensTest() { EXPECT_TRUE(signInWithWindow("alice")); }
  // The environment is written to the launcher settings, not to the fixture, so a value such as
  // "nowhere" would reach the tests that run later if it weren't reset here.
  ~UserIdentityTokensTest() override {
    model::LauncherSettings::WriteAccess settings;
    settings.get().franchiseServicesEnvironment.reset();
  }

  // A token source that answers `status` without the library.
  void answerTokensWith(XalStatus status) {
    // The source answers before it returns and with an empty token, so what the identity does next
    // depends on the status alone. It counts in tokenCalls too, and it holds a pointer to the
    // fixture, so it can't be called once the test is gone.
    identity->setTokenSourceForTesting(
        [this, status](XalUserHandle, const std::string&, bool, io::XalApi::TokenCallback done) {
          ++tokenCalls;
          done(status, "");
        });
  }
  // Comparing the end shows that nothing follows the expected text: a record ending in
  // "[forced][expired]" doesn't pass for "[forced]", which a plain search would let through.
  bool endsWith(const std::string& record, const std::string& tail) {
    return record.size() >= tail.size() && record.ends_with(tail);
  }
};

TEST_F(UserIdentityTokensTest, CachedValidTokenIsServedWithoutTheLibrary) {
  const auto first = identity->retrieveToken(false, false);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->username, "alice");
  EXPECT_EQ(tokenCalls.load(), 1);
  EXPECT_TRUE(logged("Retrieving token due to [first]"));
  EXPECT_TRUE(logged("Attempted to retrieved token - [normal] - [notnull] - 0"));
  EXPECT_TRUE(logged("Using new token"));
  EXPECT_TRUE(identity->hasValidToken(TokenType::Services));

  // The same unforced call again, now with a valid token held. Neither count moves: the library
  // has still been asked once and the game services have seen one login.
  const auto second = identity->retrieveToken(false, false);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->accessToken, first->accessToken);
  EXPECT_EQ(tokenCalls.load(), 1);
  EXPECT_TRUE(endsWith(lastRecordWith("Current token"),
                       "Current token [with-refresh:false] - [notnull]"));
  EXPECT_EQ(services.requestsAt(fakes::FakeGameServices::Route::Login).size(), 1u);
}

// The game services revoke the token mid-session: the call they refused renews it once (a
// forced refresh) and is made once more; the renewed token is the one held from then on.
TEST_F(UserIdentityTokensTest, ATokenRevokedMidSessionIsRenewedByTheCallItFailed) {
  // The profile has to exist, or the repeated call would fail for a reason other than the token.
  services.addUser("alice", fakes::FakeGameServices::Profile{"p-alice", "Alice", {}, {}});
  const auto held = identity->retrieveToken(false, false);
  ASSERT_TRUE(held.has_value());
  services.accessTokens().revoke(held->accessToken);
  const std::size_t loginsBefore = services.requestsAt(fakes::FakeGameServices::Route::Login).size();
  auto profile = servicesApi->getProfile(held->accessToken);
  ASSERT_EQ(profile.wait_for(kPatience), std::future_status::ready);
  const auto answer = profile.get();
  EXPECT_EQ(answer.error, io::quillmereservices::ServiceError::NoError);
  // One login more means one renewal. The two profile reads are the refused one and its repeat, so
  // the call isn't tried a third time.
  EXPECT_EQ(services.requestsAt(fakes::FakeGameServices::Route::Login).size(), loginsBefore + 1);
  EXPECT_EQ(services.requestsAt(fakes::FakeGameServices::Route::ProfileRead).size(), 2u);
  // Unforced, so this returns what the identity holds. A different token here shows that the
  // failed call stored the renewed one and didn't just use it for its repeat.
  const auto renewed = identity->retrieveToken(false, false);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(renewed->accessToken, held->accessToken);
  EXPECT_TRUE(logged("Retrieving token due to [forced]"));
}

TEST_F(UserIdentityTokensTest, RetrievalReasons) {
  struct Case {
    const char* name;
    bool force;
    std::chrono::seconds ahead;
    const char* reason;
  };
  // The fake's tokens live a day: 86400 s less 200 s is within the 5-minute margin.
  const Case cases[] = {
      {"forced while valid", true, 0s, "Retrieving token due to [forced]"},
      {"expiring", false, 86200s, "Retrieving token due to [expired]"},
      {"forced and expiring", true, 86200s, "Retrieving token due to [forced][expired]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    advanceClocks(0s);
    // A forced fetch gives the round a new token with its full day left, so the reason logged
    // below comes from this row's values and not from the row before.
    ASSERT_TRUE(identity->retrieveToken(true, false).has_value());
    advanceClocks(test.ahead);
    // Read after the preparing fetch, so that only the retrieval under test counts.
    const int calls = tokenCalls.load();
    ASSERT_TRUE(identity->retrieveToken(test.force, false).has_value());
    EXPECT_EQ(tokenCalls.load(), calls + 1);
    EXPECT_TRUE(endsWith(lastRecordWith("Retrieving token due to"), test.reason));
    EXPECT_TRUE(endsWith(lastRecordWith("Current token"),
                         "Current token [with-refresh:true] - [notnull]"));
  }
}

// A failed refresh is judged by the token already held. With nearly a day left it is returned
// although the refresh was forced; with 86400 - 86200 = 200 s left it is inside the 5-minute
// margin and is dropped.
TEST_F(UserIdentityTokensTest, NetworkFailureKeepsAValidTokenAndDropsAnExpiringOne) {
  const auto valid = identity->retrieveToken(false, false);
  ASSERT_TRUE(valid.has_value());
  answerTokensWith(XalStatus::NetworkError);
  const auto kept = identity->retrieveToken(true, false);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->accessToken, valid->accessToken);
  EXPECT_TRUE(logged("Token not used due to [null][failed network]"));

  advanceClocks(86200s);
  EXPECT_FALSE(identity->retrieveToken(false, false).has_value());
  EXPECT_TRUE(logged("Current token has expired, cleared token"));
  EXPECT_TRUE(endsWith(lastRecordWith("Current token"),
                       "Current token [with-refresh:true] - [null]"));
  EXPECT_FALSE(identity->hasValidToken(TokenType::Services));
}

// The token source isn't replaced here, so the library's half works and the retrieval fails at the
// login that follows it.
TEST_F(UserIdentityTokensTest, LoginRefusedIsReported) {
  services.script(fakes::FakeGameServices::Route::Login,
                  fakes::FakeResponse::text(R"({"error":"invalid_xbox_token"})", 401));
  EXPECT_FALSE(identity->retrieveToken(false, false).has_value());
  EXPECT_TRUE(logged("Error refreshing token: 5"));
}

// The first token call reports that the user must act, the page is opened, and a second call gets
// the token. The exact counts, two calls and one page, rule out a loop between asking and
// resolving.
TEST_F(UserIdentityTokensTest, RelyingPartyThatNeedsResolveOpensItsPageOnceAndRetriesOnce) {
  rig.identity.setNeedsResolve(XalFlowsRig::kServicesParty, true);
  const auto token = identity->retrieveToken(true, false);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(tokenCalls.load(), 2);
  EXPECT_EQ(rig.identity.requestsAt("/resolve"), 1u);
  EXPECT_TRUE(logged("User interaction required to retrieve token [0]"));
  EXPECT_TRUE(logged("Retrieved token again - [forced] - [notnull] - 0 - 10"));
}

TEST_F(UserIdentityTokensTest, UserTokenErrorAsksForTheNetworkState) {
  using Hint = io::gamecore::GamecoreApi::ConnectivityHint;
  // `answer` is the result of the connectivity query and `hint` what it yields. The hint decides
  // only if the query succeeds and its flag is true: {2, true} turns the error into NetworkError,
  // while {2, false} has the same level and leaves it UserTokenError.
  struct Case {
    const char* name;
    HRESULT answer;
    Hint hint;
    XalStatus status;
    const char* logged;
  };
  const Case cases[] = {
      {"not supported", static_cast<HRESULT>(0x80070032), {}, XalStatus::UserTokenError,
       "Unable to get network status - [28]: 0x80070032"},
      {"another failure", static_cast<HRESULT>(0x80004005), {}, XalStatus::UserTokenError,
       "Failed to get network status - [28]: 0x80004005"},
      {"level unknown", 0, {2, false}, XalStatus::UserTokenError,
       "Failed to get network status - [28]: 0x0"},
      {"no internet", 0, {1, true}, XalStatus::NetworkError,
       "Network offline [1] which is likely the cause for token failures"},
      {"local network only", 0, {2, true}, XalStatus::NetworkError, "Network offline [2]"},
      {"online", 0, {3, true}, XalStatus::UserTokenError, "Failed to get token [28], clearing token"},
  };
  answerTokensWith(XalStatus::UserTokenError);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    gamecore->set(test.answer, test.hint);
    // Filled anew for each row, so that an empty value afterwards proves this call cleared it,
    // whichever status it returned.
    std::optional<std::string> token = "stale";
    EXPECT_EQ(identity->getTokenForType(false, TokenType::Services, token), test.status);
    EXPECT_FALSE(token.has_value());
    EXPECT_TRUE(logged(test.logged));
  }
  EXPECT_TRUE(logged("Failed to get token [28], checking network status"));
}

TEST_F(UserIdentityTokensTest, DroppedCompletionIsAGenericFailure) {
  // The callback is destroyed uncalled when the lambda returns. The identity must notice that and
  // report Unhandled, as otherwise the calls below would wait for an answer that can't come.
  identity->setTokenSourceForTesting(
      [](XalUserHandle, const std::string&, bool, io::XalApi::TokenCallback) {});
  std::optional<std::string> token = "stale";
  EXPECT_EQ(identity->getTokenForType(true, TokenType::Services, token), XalStatus::Unhandled);
  EXPECT_FALSE(token.has_value());
  EXPECT_TRUE(logged("Failed to get token [1], clearing token"));
  EXPECT_FALSE(identity->retrieveToken(true, false).has_value());
  EXPECT_TRUE(logged("Token not used due to [null][error:1]"));
}

TEST_F(UserIdentityTokensTest, TokenTypesAndTheirRelyingParties) {
  EXPECT_EQ(UserIdentity::relyingPartyForType(TokenType::Services), XalFlowsRig::kServicesParty);
  EXPECT_EQ(UserIdentity::relyingPartyForType(TokenType::PlayFab), XalFlowsRig::kPlayFabParty);
  // A value outside the two types used here. It is turned down before a token is asked for, so
  // `token` keeps its text, unlike after a failed request, which empties it.
  const auto unknown = static_cast<TokenType>(2);
  EXPECT_EQ(UserIdentity::relyingPartyForType(unknown), "");
  std::optional<std::string> token = "untouched";
  EXPECT_EQ(identity->getTokenForType(false, unknown, token), XalStatus::Unhandled);
  EXPECT_EQ(token, "untouched");
  EXPECT_EQ(identity->resolveTokenIssue(unknown), XalStatus::Unhandled);
  EXPECT_TRUE(logged("Unable to get token url for token type: 2"));
  EXPECT_FALSE(identity->hasValidToken(unknown));

  // Type 0 looks at the QM token, type 1 at the game-services token.
  ASSERT_TRUE(identity->retrieveToken(false, false).has_value());
  EXPECT_TRUE(identity->hasValidToken(TokenType::Services));
  // The two tokens are held apart: fetching the game-services token doesn't make the QM token
  // valid. Signing out drops both.
  EXPECT_FALSE(identity->hasValidToken(TokenType::PlayFab));
  ASSERT_TRUE(identity->refreshQMToken(netQueue, false).has_value());
  EXPECT_TRUE(identity->hasValidToken(TokenType::PlayFab));
  ASSERT_TRUE(signOut(false));
  EXPECT_FALSE(identity->hasValidToken(TokenType::PlayFab));
  EXPECT_FALSE(identity->hasValidToken(TokenType::Services));
}

TEST_F(UserIdentityTokensTest, QMTokenFromDiscoveryAndSessionStart) {
  const auto token = identity->refreshQMToken(netQueue, false);
  ASSERT_TRUE(token.has_value());
  EXPECT_FALSE(token->authorizationHeader.empty());
  EXPECT_FALSE(token->isExpiringSoon());
  EXPECT_EQ(identity->getQMToken()->authorizationHeader, token->authorizationHeader);
  const auto journal = franchise.journal();
  // Exactly two requests, in this order: the session start follows the discovery.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].route, fakes::FakeFranchiseServices::Route::DiscoveryProd);
  EXPECT_EQ(journal[1].route, fakes::FakeFranchiseServices::Route::SessionStart);
}

TEST_F(UserIdentityTokensTest, FailedSessionStartKeepsAValidQMTokenOnly) {
  const auto valid = identity->refreshQMToken(netQueue, false);
  ASSERT_TRUE(valid.has_value());
  franchise.script(fakes::FakeFranchiseServices::Route::SessionStart,
                   fakes::FakeResponse::text("", 500));
  // The refresh fails, but the earlier token has its whole hour left, so the caller gets that one
  // back instead of nothing.
  const auto kept = identity->refreshQMToken(netQueue, false);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->authorizationHeader, valid->authorizationHeader);
  EXPECT_TRUE(logged("ServiceError: 2 while trying to refresh QMToken."));

  // The session lives an hour: 3500 s on, it is within the margin and is never handed out.
  advanceClocks(3500s);
  EXPECT_FALSE(identity->refreshQMToken(netQueue, false).has_value());
  EXPECT_FALSE(identity->getQMToken().has_value());
}

TEST_F(UserIdentityTokensTest, ExpiringQMTokenIsClearedOnRequest) {
  ASSERT_TRUE(identity->refreshQMToken(netQueue, false).has_value());
  // The first call must leave a new token alone; without it, a method that cleared unconditionally
  // would pass. After 3500 s only 100 s of the hour are left, and the same call drops it.
  identity->clearQMTokenIfExpiringSoon();
  EXPECT_TRUE(identity->getQMToken().has_value());
  advanceClocks(3500s);
  identity->clearQMTokenIfExpiringSoon();
  EXPECT_FALSE(identity->getQMToken().has_value());
}

TEST_F(UserIdentityTokensTest, UnknownFranchiseEnvironmentGivesNoQMToken) {
  {
    // The block ends the write access before the refresh, which reads this setting.
    model::LauncherSettings::WriteAccess settings;
    settings.get().franchiseServicesEnvironment = "nowhere";
  }
  EXPECT_FALSE(identity->refreshQMToken(netQueue, false).has_value());
  EXPECT_TRUE(logged("Unable to determine authentication URI for environment: nowhere"));
  // The name is turned down before a request is made, so not even discovery is contacted.
  EXPECT_TRUE(franchise.journal().empty());
}

TEST_F(UserIdentityTokensTest, NothingWithoutASignedInUser) {
  ASSERT_TRUE(signOut(false));
  // Taken after the sign-out. The missing user is noticed before the library is asked, even for a
  // forced retrieval, so the count stays put.
  const int calls = tokenCalls.load();
  EXPECT_FALSE(identity->retrieveToken(true, false).has_value());
  EXPECT_FALSE(identity->refreshQMToken(netQueue, false).has_value());
  EXPECT_EQ(tokenCalls.load(), calls);
}

}  // namespace

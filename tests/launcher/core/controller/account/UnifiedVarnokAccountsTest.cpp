/*
 * Runs UnifiedVarnokAccounts against fake servers over a real network queue and checks sign-in,
 * refresh, removal and the forced migration state. A typical test makes a part, signs Rowan in,
 * bends the fake server or the account, calls one method, and then compares the result, the
 * AccountData, the token storage and the requests the fakes recorded. Methods that take an
 * AccountData mostly work on a local one here, while refreshAll and refreshForcedMigrationStates
 * work on the shared store, which a test must fill and let go of first. The fakes keep their
 * journals and faults for a whole test, so loops over cases compare counts before and after and
 * reset what an earlier row changed.
 */
#include "launcher/core/controller/account/UnifiedVarnokAccounts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "launcher/core/controller/account/AccountsPlace.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "launcher/core/model/LauncherSettings.h"
#include "tests/fakes/FakeGameServices.h"
#include "tests/launcher/core/controller/account/LegacyServerFixture.h"

namespace {

using controller::MethodErrorCodes;
using controller::UnifiedVarnokAccounts;
using fakes::FakeLegacyAccountServer;
using model::accounts::Account;
using model::accounts::AccountData;
using model::accounts::AccountType;

constexpr const char* kRowan = "rowan@example.test";
constexpr const char* kRowanPassword = "correct horse";
// signedInRowan stores this before signing in, so the client token in the server's answer is
// compared with a known one instead of being adopted.
constexpr const char* kClientToken = "0123456789abcdef0123456789abcdef";

// Adds the game services fake, which answers the rollout questions, to the legacy account servers
// of the base fixture. The rollout starts as false, so a test that expects true from it has to
// script that itself.
class UnifiedVarnokAccountsTest : public LegacyServerFixture {
 protected:
  UnifiedVarnokAccountsTest() {
    // Starts from a copy of the current settings and replaces just the two addresses. Both lead to
    // the same fake, so rollout questions are counted in one place whichever environment is
    // chosen.
    io::XalSettings settings = io::xalSettings();
    settings.servicesApiProductionUrl = services.baseUrl();
    settings.servicesApiStagingUrl = services.baseUrl();
    previousSettings = io::setXalSettingsForTesting(settings);
    scriptRollout(false);
  }
  // The launcher settings and the Xal settings outlive a test, so both are put back here;
  // otherwise the environment last set by the staging test would carry over into the next one.
  ~UnifiedVarnokAccountsTest() override {
    setLegacyEnvironment(std::nullopt);
    io::setXalSettingsForTesting(previousSettings);
  }

  // The write access ends with this call, so the settings are free again before a part reads them.
  static void setLegacyEnvironment(std::optional<std::string> environment) {
    model::LauncherSettings::WriteAccess access;
    access.get().varnokApiEnvironment = std::move(environment);
  }
  // For true the body is {"feature":"f","rollout":true}. The same script answers every rollout
  // question, whichever feature is asked about.
  void scriptRollout(bool rolledOut) {
    services.script(fakes::FakeGameServices::Route::Rollout,
                    fakes::FakeResponse::text(std::string(R"({"feature":"f","rollout":)") +
                                              (rolledOut ? "true" : "false") + "}"));
  }
  // A part has to be initialised before use. Each one shares the fixture's queue and storage, so a
  // token put into the storage by a test is the one the part later removes.
  std::unique_ptr<UnifiedVarnokAccounts> makePart() {
    auto part = std::make_unique<UnifiedVarnokAccounts>(queue, storage);
    part->init();
    return part;
  }
  // Counts from the start of the test, so callers take the difference around the call they look
  // at.
  std::size_t rolloutQuestions() const {
    return services.requestsAt(fakes::FakeGameServices::Route::Rollout).size();
  }
  // Rowan signed in, his account active and his token in the storage as the file would keep it.
  Account& signedInRowan(UnifiedVarnokAccounts& part, AccountData& data) {
    data.varnokClientToken = kClientToken;
    auto result = part.signIn(data, kRowan, kRowanPassword, true);
    EXPECT_TRUE(result.ok());
    // The reference leads into data.accounts, so a test can alter the stored account through it.
    // It dangles once the account is erased; tests that remove the account keep a copy or its
    // localId.
    Account& account = data.accounts.at(result.value->localId);
    EXPECT_TRUE(storage->add(account.localId, *account.accessToken));
    return account;
  }

  fakes::FakeGameServices services;
  io::XalSettings previousSettings;
};

TEST_F(UnifiedVarnokAccountsTest, FirstSignInStoresTheClientTokenAndAddsTheActiveAccount) {
  auto part = makePart();
  // Overrides the fixture's false, so the migration flags asserted below can become true through
  // the rollout answers.
  scriptRollout(true);
  AccountData data;
  auto result = part->signIn(data, kRowan, kRowanPassword, false);
  ASSERT_TRUE(result.ok());
  const Account& account = *result.value;
  EXPECT_EQ(data.accounts.at(account.localId).accessToken, account.accessToken);
  ASSERT_TRUE(data.varnokClientToken.has_value());
  // Nothing was stored beforehand, so this is the token from the server's answer, taken over at
  // its full 32 characters.
  EXPECT_EQ(data.varnokClientToken->size(), 32u);
  EXPECT_EQ(data.activeAccountLocalId, account.localId);
  EXPECT_EQ(account.type, AccountType::Varnok);
  EXPECT_EQ(account.remoteId, "5e1f0c2a9b8d4e7f");
  EXPECT_EQ(account.username, kRowan);
  ASSERT_TRUE(account.quillmereProfile.has_value());
  EXPECT_EQ(account.quillmereProfile->name, "Rowan");
  EXPECT_FALSE(account.persistent);
  EXPECT_FALSE(account.legacy);
  EXPECT_FALSE(account.hasMultipleProfiles);
  EXPECT_TRUE(account.eligibleForMigration);
  EXPECT_TRUE(account.inForcedMigration);  // no "lim" claim: the rollout answers
  ASSERT_EQ(account.userProperties.size(), 1u);
  EXPECT_EQ(account.userProperties[0].name, "preferredLanguage");
  EXPECT_TRUE(server.isLive(*account.accessToken));
  EXPECT_TRUE(data.hasConnection);
  EXPECT_TRUE(log.contains("Stored client token received from services during sign-in"));
  // Both rollouts asked with the new access token.
  const auto questions = services.requestsAt(fakes::FakeGameServices::Route::Rollout);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].header("Authorization"), "Bearer " + *account.accessToken);
  const auto sent = server.requestsAt("/authenticate");
  ASSERT_EQ(sent.size(), 1u);
  // With no client token stored the key is left out of the request altogether, not sent as empty
  // text.
  EXPECT_FALSE(json_test::parsed(sent[0].body).isMember("clientToken"));
}

TEST_F(UnifiedVarnokAccountsTest, AnswerWithAnotherClientTokenChangesNothing) {
  auto part = makePart();
  AccountData data;
  signedInRowan(*part, data);
  const AccountData before = data;
  // Set after Rowan's sign-in, so that one succeeds normally and just the second answer carries a
  // foreign client token.
  server.setAnswerFault(FakeLegacyAccountServer::AnswerFault::OtherClientToken);
  // A different user is used here, so an account wrongly added from the refused answer would raise
  // the count from one to two.
  auto result = part->signIn(data, "wren2", "legacy pass", true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->errorCode, MethodErrorCodes::INVALID_CREDENTIALS);
  EXPECT_EQ(result.error->errorMessage, "Client token mismatch");
  EXPECT_EQ(data.varnokClientToken, kClientToken);
  EXPECT_EQ(data.accounts.size(), before.accounts.size());
  EXPECT_EQ(data.activeAccountLocalId, before.activeAccountLocalId);
  // The server did answer, yet a mismatched client token still leaves the connection marked as
  // lost.
  EXPECT_FALSE(data.hasConnection);
  EXPECT_TRUE(log.contains("Client token received from services does not match stored token"));
}

TEST_F(UnifiedVarnokAccountsTest, ReLoginAlwaysChecksThePasswordAndAFailureKeepsTheAccount) {
  struct Case {
    const char* name;
    const char* password;
    std::function<void(FakeLegacyAccountServer&)> arrange;
    MethodErrorCodes code;
    const char* message;
    bool hasConnection;
  };
  // hasConnection tells whether the server counts as reachable afterwards: a refusal, a 429 or an
  // unreadable answer keeps it true, while a timeout or a 503 makes it false.
  const Case cases[] = {
      {"wrong password", "wrong horse", [](auto&) {}, MethodErrorCodes::INVALID_CREDENTIALS,
       "Failed to signIn with Varnok account", true},
      {"server out of reach", kRowanPassword,
       [](auto& fake) {
         // The limit of 300 ms runs out well before the 2 s delay ends, so the request times out
         // without a long wait for the test.
         endpoint::setRequestTimeoutForTesting(std::chrono::milliseconds(300));
         fake.setDelay(std::chrono::seconds(2));
       },
       MethodErrorCodes::CONNECTION_OFFLINE,
       "Server request timed out during signIn with Varnok account", false},
      {"server busy: 429", kRowanPassword, [](auto& fake) { fake.failNext(429); },
       MethodErrorCodes::REQUEST_FAILED, "The account server is busy. Try again in a few minutes.",
       true},
      {"server unavailable: 503", kRowanPassword, [](auto& fake) { fake.failNext(503); },
       MethodErrorCodes::REQUEST_FAILED,
       "The account server is unavailable right now. Try again later.", false},
      {"unreadable answer", kRowanPassword,
       [](auto& fake) { fake.setAnswerFault(FakeLegacyAccountServer::AnswerFault::WrongType); },
       MethodErrorCodes::INVALID_RESPONSE,
       "Server returned invalid result from signIn with Varnok account", true},
      {"migrated", kRowanPassword, [](auto& fake) { fake.setMigrated(kRowan, true); },
       MethodErrorCodes::ACCOUNT_MIGRATED,
       "Invalid email address or password.  If you already migrated your account, please go "
       "back and sign in with Microsoft.",
       true},
  };
  auto part = makePart();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The server, the store and the timeout are shared by all rows. Each is put back before Rowan
    // signs in, or the fault of the row before would break this row's setup.
    resetStore();
    server.setAnswerFault(FakeLegacyAccountServer::AnswerFault::None);
    server.setMigrated(kRowan, false);
    server.setDelay(std::chrono::milliseconds(0));
    endpoint::setRequestTimeoutForTesting(std::chrono::seconds(20));
    AccountData data;
    // A copy, not a reference, so the token and localId from before the failed sign-in stay
    // available for comparison.
    const Account rowan = signedInRowan(*part, data);
    // Taken after the helper's own sign-in, which already sent one request to this path.
    const std::size_t sent = server.requestsAt("/authenticate").size();
    test.arrange(server);

    auto result = part->signIn(data, kRowan, test.password, true);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->errorCode, test.code);
    EXPECT_EQ(result.error->errorMessage, test.message);
    EXPECT_EQ(data.hasConnection, test.hasConnection);
    ASSERT_EQ(data.accounts.size(), 1u);
    EXPECT_EQ(data.accounts.at(rowan.localId).accessToken, rowan.accessToken);
    EXPECT_EQ(data.activeAccountLocalId, rowan.localId);
    EXPECT_TRUE(log.contains(std::string("Account sign in failure: ") + test.message));
    const auto authenticate = server.requestsAt("/authenticate");
    // Exactly one more request: the token already held does not stand in for the password check,
    // and a failure such as the 503 is not tried again.
    ASSERT_EQ(authenticate.size(), sent + 1);
    EXPECT_EQ(json_test::parsed(authenticate.back().body)["password"], test.password);
  }
}

TEST_F(UnifiedVarnokAccountsTest, ASignInToAKnownInactiveAccountMakesItTheActiveOne) {
  auto part = makePart();
  AccountData data;
  const std::string rowan = signedInRowan(*part, data).localId;
  // Another account takes over as the active one, so Rowan is known but inactive when he signs in
  // again.
  data.accounts["xbox"] = Account("2535400000000001");
  data.accounts["xbox"].localId = "xbox";
  data.activeAccountLocalId = "xbox";
  auto result = part->signIn(data, kRowan, kRowanPassword, true);
  ASSERT_TRUE(result.ok()) << result.error->errorMessage;
  EXPECT_EQ(result.value->localId, rowan);
  EXPECT_EQ(data.activeAccountLocalId, rowan);
  // Still Rowan and "xbox": the sign-in reuses Rowan's entry and localId instead of adding a third
  // account.
  EXPECT_EQ(data.accounts.size(), 2u);
}

TEST_F(UnifiedVarnokAccountsTest, RefreshOutcomes) {
  struct Case {
    const char* name;
    bool validateOnly;
    std::function<void(FakeLegacyAccountServer&, Account&)> arrange;
    bool ok;
    bool hasConnection;
    // What becomes of the token: the same one stays, a new live one replaces it, it is dropped
    // while the account stays, or the account goes with it.
    enum { Kept, Renewed, Cleared, Removed } token;
  };
  const auto none = [](FakeLegacyAccountServer&, Account&) {};
  // Only the migrated row makes the call fail. An unreadable answer, a refused token and a server
  // error still return the account, and show up as a lost connection instead.
  const Case cases[] = {
      {"validated", true, none, true, true, Case::Kept},
      {"refreshed", false,
       [](auto&, Account& account) { account.accessTokenExpiresAt = "2030-01-01T00:00:00Z"; },
       true, true, Case::Renewed},
      {"unreadable answer", false,
       [](auto& fake, Account&) {
         // An empty body cannot be read as a new token, so the old one has to survive the attempt.
         fake.setAnswerFault(FakeLegacyAccountServer::AnswerFault::EmptyBody);
       },
       true, false, Case::Kept},
      {"token refused", true,
       [](auto&, Account& account) {
         // Puts a token in place of the one issued at sign-in, so the server refuses it during
         // validation.
         account.accessToken = FakeLegacyAccountServer::jwt(R"({"sub":"revoked"})");
       },
       true, false, Case::Cleared},
      {"server down", true, [](auto& fake, Account&) { fake.failNext(500); }, true, false,
       Case::Kept},
      {"migrated", true, [](auto& fake, Account&) { fake.setMigrated(kRowan, true); }, false,
       true, Case::Removed},
  };
  auto part = makePart();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    server.setAnswerFault(FakeLegacyAccountServer::AnswerFault::None);
    server.setMigrated(kRowan, false);
    AccountData data;
    // Has to be a reference: the row's arrange step changes the account inside data, and a copy
    // would leave refresh working with the unchanged one.
    Account& rowan = signedInRowan(*part, data);
    const std::string localId = rowan.localId;
    test.arrange(server, rowan);
    // Read after the arrange step, which may replace the token, so "kept" means the token that
    // refresh actually found.
    const std::optional<std::string> before = rowan.accessToken;
    // Starts as the opposite of what the row expects, so the check passes only if refresh sets the
    // value itself.
    data.hasConnection = !test.hasConnection;
    const std::size_t invalidations = server.requestsAt("/invalidate").size();

    auto result = part->refresh(data, localId, test.validateOnly);
    EXPECT_EQ(result.ok(), test.ok);
    EXPECT_EQ(data.hasConnection, test.hasConnection);
    switch (test.token) {
      case Case::Kept:
        // Looked up again by localId rather than through the reference, which is no longer valid
        // in the row that removes the account.
        EXPECT_EQ(data.accounts.at(localId).accessToken, before);
        EXPECT_TRUE(storage->has(localId));
        break;
      case Case::Renewed:
        ASSERT_TRUE(data.accounts.at(localId).accessToken.has_value());
        EXPECT_NE(data.accounts.at(localId).accessToken, before);
        EXPECT_TRUE(server.isLive(*data.accounts.at(localId).accessToken));
        // The arrange step gave the old token an expiry time; it must not stay behind and be
        // applied to the new token.
        EXPECT_FALSE(data.accounts.at(localId).accessTokenExpiresAt.has_value());
        break;
      case Case::Cleared:
        EXPECT_FALSE(data.accounts.at(localId).accessToken.has_value());
        EXPECT_FALSE(storage->has(localId));
        break;
      case Case::Removed:
        EXPECT_EQ(data.accounts.count(localId), 0u);
        EXPECT_FALSE(data.activeAccountLocalId.has_value());
        EXPECT_FALSE(storage->has(localId));
        EXPECT_EQ(result.error->errorCode, MethodErrorCodes::ACCOUNT_MIGRATED);
        // The token was cleared before the removal: nothing to invalidate.
        EXPECT_EQ(server.requestsAt("/invalidate").size(), invalidations);
        break;
    }
    // The storage outlives the row, so a token left there would remain after its AccountData is
    // gone.
    storage->remove(localId);
  }
}

// A refresh asks the server with the store let go: an account whose token changed meanwhile
// (signed in again) keeps what it has now, and one that went meanwhile is not brought back.
TEST_F(UnifiedVarnokAccountsTest, ARefreshKeepsWhatChangedWhileTheServerWasAsked) {
  struct Case {
    const char* name;
    std::function<void(AccountData&, const std::string&)> meanwhile;
    bool listed;  // whether the account is there afterwards
  };
  const Case cases[] = {
      {"signed in again",
       [](AccountData& data, const std::string& id) { data.accounts.at(id).accessToken = "newer"; },
       true},
      {"signed out",
       [](AccountData& data, const std::string& id) {
         data.accounts.erase(id);
         data.activeAccountLocalId.reset();
       },
       false},
  };
  auto part = makePart();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id;
    {
      // The write access ends with this block. Refresh takes the shared store on another thread
      // below, and would have to wait if it were still held here.
      AccountData::WriteAccess access;
      AccountData& data = access.get();
      data = AccountData();
      id = signedInRowan(*part, data).localId;
    }
    const std::size_t asked = server.journal().size();
    // Keeps the server from answering, so the refresh stays in the middle of its request while the
    // account is changed.
    server.holdResponses(true);
    struct Hold {
      FakeLegacyAccountServer& server;
      ~Hold() { server.holdResponses(false); }
    } hold{server};
    // Runs on a thread of its own because refresh blocks until the server answers. The references
    // it captures outlive it, since the result is collected before the row ends.
    auto refreshed = std::async(std::launch::async, [&part, &id] {
      return part->refresh(model::accounts::theStore(), id, false);
    });
    // One request beyond the earlier count shows that refresh has already read the old token and
    // is waiting. Changing the account before that would test an ordinary refresh instead.
    ASSERT_TRUE(server.waitForRequests(asked + 1, std::chrono::seconds(10)));
    {
      // Getting this access while the request is pending is part of the test: it would block if
      // refresh kept the store during the network call.
      AccountData::WriteAccess access;
      c.meanwhile(access.get(), id);
    }
    server.holdResponses(false);
    const auto result = refreshed.get();
    AccountData::WriteAccess access;
    const AccountData& now = access.peek();
    ASSERT_EQ(now.accounts.count(id), c.listed ? 1u : 0u);
    if (c.listed) {
      ASSERT_TRUE(result.ok());
      // The server's answer is discarded in favour of "newer", both in what the caller gets and in
      // the store.
      EXPECT_EQ(result.value->accessToken, std::optional<std::string>("newer"));
      EXPECT_EQ(now.accounts.at(id).accessToken, std::optional<std::string>("newer"));
    } else {
      ASSERT_FALSE(result.ok());
      // The account existed when refresh began, but since it is gone by the time of the answer,
      // the caller is told so.
      EXPECT_EQ(result.error->errorCode, MethodErrorCodes::NO_SUCH_ACCOUNT);
    }
    storage->remove(id);
  }
  // These rows used the shared store, so it is left empty for whatever runs next.
  AccountData::WriteAccess access;
  access.get() = AccountData();
}

TEST_F(UnifiedVarnokAccountsTest, RefreshWithoutTokenOrAccountSendsNothing) {
  auto part = makePart();
  AccountData data;
  Account tokenless("r", "u", std::nullopt, std::nullopt, std::nullopt, false, false, true);
  // The localId is taken from the account that setActiveAccount returns, as this is the key under
  // which data lists it.
  const std::string localId = data.setActiveAccount(tokenless).localId;
  auto result = part->refresh(data, localId, false);
  // Having no token is no error: the account comes back as it is, with nothing to ask the server.
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value->localId, localId);
  auto unknown = part->refresh(data, "no-such-id", true);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error->errorCode, MethodErrorCodes::NO_SUCH_ACCOUNT);
  EXPECT_EQ(unknown.error->errorMessage, "Invalid account ID supplied to refresh.");
  // Nobody signs in during this test, so an empty journal covers both calls.
  EXPECT_TRUE(server.journal().empty());
}

TEST_F(UnifiedVarnokAccountsTest, RemoveAccountInvalidatesAndForgets) {
  auto part = makePart();
  AccountData data;
  // A copy, because the account is erased by the call while its token and localId are still needed
  // for the checks.
  const Account rowan = signedInRowan(*part, data);
  EXPECT_TRUE(part->removeAccount(data, rowan.localId));
  EXPECT_TRUE(data.accounts.empty());
  EXPECT_FALSE(data.activeAccountLocalId.has_value());
  EXPECT_FALSE(storage->has(rowan.localId));
  EXPECT_FALSE(server.isLive(*rowan.accessToken));
  const auto invalidate = server.requestsAt("/invalidate");
  ASSERT_EQ(invalidate.size(), 1u);
  EXPECT_EQ(json_test::parsed(invalidate[0].body)["accessToken"], *rowan.accessToken);
  // Removing an account that is already gone counts as success, so callers may repeat the call.
  EXPECT_TRUE(part->removeAccount(data, rowan.localId));
}

TEST_F(UnifiedVarnokAccountsTest, RefreshAllValidatesWhileTheConnectionHolds) {
  struct Case {
    const char* name;
    bool reported;
    int failures;
    std::size_t validations;
  };
  const Case cases[] = {
      {"all validated", true, 0, 3},
      {"the first loses the connection", true, 1, 1},
      {"reported offline", false, 0, 0},
  };
  auto part = makePart();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    {
      // refreshAll works on the shared store by itself, so the accounts are placed there and the
      // access is released before the call.
      AccountData::WriteAccess access;
      AccountData& data = access.get();
      data = AccountData();
      data.varnokClientToken = kClientToken;
      for (int i = 0; i < 3; ++i) {
        Account account(std::to_string(i), "user", std::nullopt, std::nullopt,
                        server.issueToken(kRowan, kClientToken), false, false, true);
        data.accounts[account.localId] = account;
      }
      // This account has a token too, but it is of another kind and must not be sent to the legacy
      // server: the first row expects 3 validations, not 4.
      data.accounts["xbox"] = Account("2535400000000001");
      data.accounts["xbox"].accessToken = "xbox-services-token";
      data.reportedHasConnection = test.reported;
    }
    const std::size_t before = server.requestsAt("/validate").size();
    // With one failure the first validation gets the 503, the connection counts as lost, and the
    // other two accounts are not asked: 1 validation in all. With 0 failures all three go through.
    server.failNext(503, test.failures);
    part->refreshAll();
    EXPECT_EQ(server.requestsAt("/validate").size() - before, test.validations);
  }
}

TEST_F(UnifiedVarnokAccountsTest, ForcedMigrationFromTheClaimOrElseTheRollout) {
  const std::string msaforced = FakeLegacyAccountServer::jwt(R"({"lim":"msaforced"})");
  // Swaps the part before the first dot and keeps the rest, so the payload still claims
  // "msaforced" and just the header can be the reason for not believing it.
  const auto withHeader = [](const std::string& header, const std::string& token) {
    return header + token.substr(token.find('.'));
  };
  struct Case {
    const char* name;
    std::string token;
    // No value means no usable claim, so the rollout decides. False means there is a claim with
    // some other text, which settles the matter without asking.
    std::optional<bool> claim;
    bool rolloutAsked;
  };
  const Case cases[] = {
      {"msaforced", FakeLegacyAccountServer::jwt(R"({"lim":"msaforced"})"), true, false},
      {"another text", FakeLegacyAccountServer::jwt(R"({"lim":"soon"})"), false, false},
      {"no claim", FakeLegacyAccountServer::jwt(R"({"sub":"x"})"), std::nullopt, true},
      {"a claim that is no text", FakeLegacyAccountServer::jwt(R"({"lim":1})"), std::nullopt,
       true},
      {"no JSON Web Token", "opaque-token-text", std::nullopt, true},
      {"a payload that is no JSON", "eyJhbGciOiJub25lIn0.bm90IGpzb24.", std::nullopt, true},
      // A claim is believed only from a token whose header is a JSON object too.
      {"a header that is a JSON array", withHeader("WyJub25lIl0", msaforced), std::nullopt,
       true},
      {"a header that is no JSON", withHeader("bm90IGpzb24", msaforced), std::nullopt, true},
  };
  auto part = makePart();
  // With the rollout at true, a false result can only come from the claim: "soon" gives false with
  // no question asked, while a token without a claim gives true after one question.
  scriptRollout(true);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(part->readForcedMigrationClaim(test.token), test.claim);
    const std::size_t before = rolloutQuestions();
    EXPECT_EQ(part->isInForcedMigration(test.token), test.claim ? *test.claim : true);
    EXPECT_EQ(rolloutQuestions() - before, test.rolloutAsked ? 1u : 0u);
  }
}

TEST_F(UnifiedVarnokAccountsTest, ForcedMigrationStatesAreRecomputedForAccountsWithATokenOnly) {
  auto part = makePart();
  // Has to come before issueToken, so that the token made for "a" carries the claim.
  server.setLim(kRowan, "msaforced");
  {
    AccountData::WriteAccess access;
    AccountData& data = access.get();
    Account forced("a", "u", std::nullopt, std::nullopt, server.issueToken(kRowan, kClientToken),
                   false, false, true);
    Account opaque("b", "u", std::nullopt, std::nullopt, std::string("opaque-legacy-token"),
                   false, true, true);
    Account tokenless("c", "u", std::nullopt, std::nullopt, std::nullopt, false, true, true);
    for (const Account* account : {&forced, &opaque, &tokenless})
      data.accounts[account->localId] = *account;
  }
  // The rollout fails with a 500, so the flag of "a" can become true through its claim alone.
  services.script(fakes::FakeGameServices::Route::Rollout, fakes::FakeResponse::text("", 500));
  EXPECT_TRUE(part->refreshForcedMigrationStates());
  const AccountData data = storeValue();
  std::map<std::string, bool> flags;
  // Keyed by remoteId because the test chose those itself; the accounts in the store are listed by
  // localId.
  for (const auto& [localId, account] : data.accounts)
    flags[account.remoteId] = account.inForcedMigration;
  // "b": no claim and no rollout answer gives false; "c" has no token and is left alone.
  EXPECT_EQ(flags, (std::map<std::string, bool>{{"a", true}, {"b", false}, {"c", true}}));
  resetStore();
  // With no accounts left to look at the call returns false, where it returned true above.
  EXPECT_FALSE(part->refreshForcedMigrationStates());
}

TEST_F(UnifiedVarnokAccountsTest, OnlyTheExactStagingSettingChoosesStaging) {
  struct Case {
    std::optional<std::string> setting;
    bool staging;
  };
  const Case cases[] = {{std::nullopt, false}, {"STAGING", true}, {"staging", false},
                        {"PRODUCTION", false}, {"STAGING ", false}};
  for (const Case& test : cases) {
    // The setting is written before the part is made, and each row makes a new part, so no choice
    // from an earlier row can linger.
    setLegacyEnvironment(test.setting);
    auto part = makePart();
    AccountData data;
    // Both fakes live through all rows, so the journals are compared by how much they grow.
    const std::size_t production = server.journal().size();
    const std::size_t staged = staging.journal().size();
    part->signIn(data, kRowan, kRowanPassword, false);
    // Just one of the two servers gets the request. Lower case or a trailing space is enough to
    // miss the match, and such a setting goes to production.
    EXPECT_EQ(staging.journal().size() - staged, test.staging ? 1u : 0u)
        << test.setting.value_or("(none)");
    EXPECT_EQ(server.journal().size() - production, test.staging ? 0u : 1u);
  }
}

TEST_F(UnifiedVarnokAccountsTest, AccountsFromAnswers) {
  auto part = makePart();
  // Builds an answer for the same user id each time. With `selected` the last profile is the
  // chosen one, "p2" of "p1" and "p2"; without it selectedProfile keeps its empty defaults.
  const auto answer = [](const std::string& username, std::vector<std::string> profiles,
                         bool selected) {
    endpoint::User user;
    user.accessToken = "answer-token";
    user.user.id = "user-1";
    user.user.username = username;
    for (const std::string& id : profiles) {
      endpoint::UserProfile profile;
      profile.id = id;
      profile.name = "name-" + id;
      user.availableProfiles.push_back(profile);
    }
    if (selected && !profiles.empty())
      user.selectedProfile = user.availableProfiles.back();
    return user;
  };
  AccountData data;
  Account* added = part->updateAccountFromResponse(data, answer("plainname", {"p1", "p2"}, false),
                                                    false, std::nullopt, true);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(added->legacy);  // no "@" in the user name
  EXPECT_TRUE(added->hasMultipleProfiles);
  // The answer selected no profile, so the first available one is used.
  EXPECT_EQ(added->quillmereProfile->id, "p1");
  // No value was passed for eligibility, which reads as false on an account that is new.
  EXPECT_FALSE(added->eligibleForMigration);
  EXPECT_TRUE(added->inForcedMigration);
  EXPECT_EQ(data.activeAccountLocalId, added->localId);
  const std::string localId = added->localId;

  // Set by hand so that the update below can be seen to drop it.
  data.accounts.at(localId).avatar = "data:image/png;base64,";
  Account* updated = part->updateAccountFromResponse(data, answer("a@b.test", {"p1", "p2"}, true),
                                                      true, true, std::nullopt);
  // The user name differs from the first answer but the user id is the same, so the existing entry
  // is updated in place under its old localId.
  EXPECT_EQ(updated, &data.accounts.at(localId));
  EXPECT_EQ(data.accounts.size(), 1u);
  EXPECT_FALSE(updated->legacy);
  EXPECT_EQ(updated->quillmereProfile->id, "p2");
  EXPECT_FALSE(updated->avatar.has_value());
  EXPECT_FALSE(updated->persistent);  // kept as it was
  EXPECT_TRUE(updated->eligibleForMigration);
  EXPECT_TRUE(updated->inForcedMigration);  // no value: unchanged

  // An answer without any profiles clears the stored "p2" instead of keeping it as the last one
  // known.
  updated = part->updateAccountFromResponse(data, answer("a@b.test", {}, false), true,
                                            std::nullopt, std::nullopt);
  EXPECT_FALSE(updated->quillmereProfile.has_value());
  EXPECT_FALSE(updated->hasMultipleProfiles);
}

}  // namespace

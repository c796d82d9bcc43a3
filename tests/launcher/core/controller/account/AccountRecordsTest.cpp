/*
 * Tests the account records in memory: when an access token counts as valid, what the constructors
 * fill in, how AccountData activates and finds accounts, the JSON form, and which values are
 * scrubbed from log text. The tests build local Account and AccountData objects and do not touch
 * the shared store or the accounts file. They read the fixture's log capture to tell a quiet
 * result from a reported one. A clock set by a test is put back by the fixture's destructor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/controller/account/AccountData.h"
#include "tests/launcher/core/controller/account/AccountsFixture.h"

namespace {

using model::accounts::Account;
using model::accounts::AccountData;
using model::accounts::AccountType;
using namespace std::chrono_literals;

class AccountRecordsTest : public AccountsFixture {
 protected:
  // Sets the ids by hand so that tests can name them. The other fields keep their defaults, and
  // the JSON test relies on those, such as an account being persistent.
  static Account account(const std::string& localId, const std::string& remoteId) {
    Account value;
    value.localId = localId;
    value.remoteId = remoteId;
    return value;
  }
};

// 2030-01-02T03:04:05Z
const std::chrono::system_clock::time_point kNow =
    std::chrono::sys_days{std::chrono::year{2030} / 1 / 2} + 3h + 4min + 5s;

TEST_F(AccountRecordsTest, AccessTokenIsValidOnlyStrictlyMoreThanFiveMinutesBeforeItsExpiry) {
  // Fixes "now" for the whole table, without which the 1 ms row could not be tested.
  Account::setSystemClockForTesting([] { return kNow; });
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::string> expiresAt;
    bool valid;
  };
  // With now at 03:04:05Z, an expiry of 03:09:05Z is exactly five minutes away and fails, while
  // one millisecond more passes. The offset row 05:10:05+02:00 is 03:10:05Z, six minutes away, so
  // the offset has to be applied. A token without an expiry is valid.
  const Case cases[] = {
      {"no token", std::nullopt, std::nullopt, false},
      {"no token, far expiry", std::nullopt, "2031-01-01T00:00:00Z", false},
      {"token without expiry", "t", std::nullopt, true},
      {"empty token without expiry", "", std::nullopt, true},
      {"exactly 5 minutes", "t", "2030-01-02T03:09:05Z", false},
      {"5 minutes and 1 ms", "t", "2030-01-02T03:09:05.001Z", true},
      {"4 minutes", "t", "2030-01-02T03:08:05Z", false},
      {"already past", "t", "2030-01-01T00:00:00Z", false},
      {"offset form", "t", "2030-01-02T05:10:05+02:00", true},
  };
  for (const Case& test : cases) {
    Account value = account("id", "remote");
    value.accessToken = test.token;
    value.accessTokenExpiresAt = test.expiresAt;
    EXPECT_EQ(value.hasValidAccessToken(), test.valid) << test.name;
  }
  // Fractions of a second and zone offsets are accepted forms, so none of the rows may be reported
  // as malformed.
  EXPECT_FALSE(log.contains("malformed"));
}

// An unreadable expiry makes the token invalid. It is not treated like a missing expiry, which
// would make the token valid. The log line names the account by its local id.
TEST_F(AccountRecordsTest, MalformedExpiryIsInvalidAndLogged) {
  Account value = account("0123abcd", "remote");
  value.accessToken = "t";
  value.accessTokenExpiresAt = "tomorrow at noon";
  EXPECT_FALSE(value.hasValidAccessToken());
  EXPECT_TRUE(log.contains("Account '0123abcd' has a malformed accessToken expiration date"));
}

TEST_F(AccountRecordsTest, NewAccountsGetAFreshLocalIdAndTheirKind) {
  // The two constructors decide the kind: the long one makes a Varnok account, the one that takes
  // just a remote id makes a persistent Xbox account without an access token.
  const Account legacy("remote-1", "rowan", model::accounts::QuillmereProfile("p", "Rowan"),
                       std::nullopt, std::string("token"), true, false, false);
  const Account xbox("2535400000000001");
  for (const Account* value : {&legacy, &xbox}) {
    // A local id is 32 lowercase hex digits; npos means that no other character occurs in it.
    EXPECT_EQ(value->localId.size(), 32u);
    EXPECT_EQ(value->localId.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(legacy.localId, xbox.localId);
  EXPECT_EQ(legacy.type, AccountType::Varnok);
  EXPECT_EQ(legacy.username, "rowan");
  EXPECT_FALSE(legacy.persistent);
  EXPECT_TRUE(legacy.eligibleForMigration);
  EXPECT_FALSE(legacy.accessTokenExpiresAt.has_value());
  EXPECT_EQ(xbox.type, AccountType::Xbox);
  EXPECT_EQ(xbox.remoteId, "2535400000000001");
  EXPECT_TRUE(xbox.persistent);
  EXPECT_FALSE(xbox.accessToken.has_value());
}

// Adding "a" and then "b" makes each active in turn. Passing "a" again replaces its record but
// leaves "b" active, so updating a known account does not switch the user.
TEST_F(AccountRecordsTest, SetActiveAccountActivatesOnlyNewAccounts) {
  AccountData data;
  data.setActiveAccount(account("a", "r1"));
  EXPECT_EQ(data.activeAccountLocalId, "a");
  data.setActiveAccount(account("b", "r2"));
  EXPECT_EQ(data.activeAccountLocalId, "b");

  Account changed = account("a", "r1");
  changed.username = "renamed";
  Account& stored = data.setActiveAccount(changed);
  EXPECT_EQ(data.activeAccountLocalId, "b");
  // The returned reference is the element inside the map and not a copy, so a caller's later edits
  // reach the stored account.
  EXPECT_EQ(&stored, &data.accounts.at("a"));
  EXPECT_EQ(data.accounts.at("a").username, "renamed");
  EXPECT_EQ(data.accounts.size(), 2u);
}

// "b" and "c" share a remote id and "b" wins although "c" was inserted first. The match is of the
// whole text and case-sensitive: "Same" finds "a", and "sam" finds nothing.
TEST_F(AccountRecordsTest, FindByRemoteIdGivesTheSmallestLocalIdOfExactMatches) {
  AccountData data;
  data.accounts["c"] = account("c", "same");
  data.accounts["b"] = account("b", "same");
  data.accounts["a"] = account("a", "Same");
  ASSERT_NE(data.findByRemoteId("same"), nullptr);
  EXPECT_EQ(data.findByRemoteId("same")->localId, "b");
  EXPECT_EQ(data.findByRemoteId("Same")->localId, "a");
  EXPECT_EQ(data.findByRemoteId("sam"), nullptr);
}

// No active id is a normal state: null, and nothing logged. An id that the map lacks also gives
// null but is logged as an error, so the check for silence has to come before that step.
TEST_F(AccountRecordsTest, ActiveAccountThatIsMissingIsNullWithTheInconsistencyError) {
  AccountData data;
  EXPECT_EQ(data.getActiveAccount(), nullptr);
  EXPECT_FALSE(log.contains("Data inconsistency"));
  data.accounts["a"] = account("a", "r");
  data.activeAccountLocalId = "a";
  EXPECT_EQ(data.getActiveAccount(), &data.accounts.at("a"));
  data.activeAccountLocalId = "gone";
  EXPECT_EQ(data.getActiveAccount(), nullptr);
  EXPECT_TRUE(
      log.contains("Data inconsistency - Active account is not present in the account map."));
}

// Unset optional fields such as the access token are left out of the JSON altogether. The key
// "userProperites" is part of the file's format with exactly this spelling.
TEST_F(AccountRecordsTest, AccountJsonUsesTheFileKeysAndTypeNames) {
  Account value = account("a", "r");
  value.type = AccountType::Varnok;
  value.userProperties.emplace_back("preferredLanguage", "en");
  value.quillmereProfile = model::accounts::QuillmereProfile("id1", "Name1");
  EXPECT_TRUE(json_test::jsonEq(reflection::toJson(value), json_test::parsed(R"({
    "localId": "a", "remoteId": "r", "username": "", "type": "Varnok",
    "quillmereProfile": {"id": "id1", "name": "Name1"},
    "userProperites": [{"name": "preferredLanguage", "value": "en"}],
    "eligibleForMigration": false, "inForcedMigration": false, "persistent": true,
    "legacy": false, "hasMultipleProfiles": false})")));
}

// Each value is placed inside a longer text, so the scrubbing has to find it there and not just as
// a whole string.
TEST_F(AccountRecordsTest, SecretsGoToTheScrubList) {
  Account value = account("a", "remote-id-77");
  value.username = "rowan-the-user";
  value.accessToken = "access-token-text";
  value.quillmereProfile = model::accounts::QuillmereProfile("profile-id-9", "ProfileName");
  value.addSecretsToLoggingBlacklist();
  for (const char* secret :
       {"remote-id-77", "rowan-the-user", "access-token-text", "profile-id-9", "ProfileName"})
    EXPECT_EQ(SentryAPI::sanitize(std::string("x ") + secret + " y").find(secret),
              std::string::npos)
        << secret;
}

}  // namespace

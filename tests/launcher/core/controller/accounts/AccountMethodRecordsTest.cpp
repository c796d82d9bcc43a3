/*
 * Checks how account values cross between C++ and the JSON that the page reads. Two tests write an
 * Account and a MethodError through reflection::toJson and read the members back, one parses bad
 * text and looks at the collected errors, and the last turns stored accounts into the page's
 * record with UnifiedAccounts::toAccountRecord. The values are built inside each test, so no
 * controller, store or server is needed and the order of the tests does not matter.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <string>

#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/controller/AccountParameters.h"
#include "launcher/core/controller/accounts/UnifiedAccounts.h"

namespace {

using controller::RequiresInteractiveLoginSource;

TEST(AccountMethodRecords, ADefaultAccountHasNoOptionalKeys) {
  const Json::Value json = reflection::toJson(controller::Account());
  EXPECT_EQ(json["type"].asString(), "Varnok");
  // JsonCpp gives "" from asString and false from asBool for an absent member too, so the isMember
  // checks below are the ones that prove a key is left out.
  for (const char* key : {"id", "username", "avatar"})
    EXPECT_EQ(json[key].asString(), "") << key;
  for (const char* key : {"eligibleForMigration", "persistent", "legacy", "hasMultipleProfiles"})
    EXPECT_FALSE(json[key].asBool()) << key;
  EXPECT_FALSE(json.isMember("javaProfileName"));
  EXPECT_FALSE(json.isMember("requiresInteractiveLogin"));
}

TEST(AccountMethodRecords, EnumsAndErrorCodesAreWrittenByName) {
  controller::Account account;
  account.requiresInteractiveLogin = RequiresInteractiveLoginSource::MigrationRequired;
  account.type = controller::AccountType::Xbox;
  const Json::Value json = reflection::toJson(account);
  EXPECT_EQ(json["requiresInteractiveLogin"].asString(), "MigrationRequired");
  EXPECT_EQ(json["type"].asString(), "Xbox");

  controller::MethodError error(controller::MethodErrorCodes::SILENT_SIGNIN_FAILED, "gone");
  error.errorData["reason"] = "offline";
  const Json::Value written = reflection::toJson(controller::ReflectedError(error));
  EXPECT_EQ(written["errorCode"].asString(), "SILENT_SIGNIN_FAILED");
  EXPECT_EQ(written["message"].asString(), "gone");
  EXPECT_EQ(written["errorData"]["reason"].asString(), "offline");
}

TEST(AccountMethodRecords, AnUnknownEnumNameIsAParseError) {
  controller::Account account;
  reflection::JsonErrors errors([] { return std::string("page"); });
  const std::string text = R"({"requiresInteractiveLogin":"Sometimes"})";
  // The call's own result is not looked at: a bad value shows in the errors object handed to it.
  reflection::fromJsonText(reflection::typeInfo<controller::Account>(), &account, text.data(),
                           text.size(), errors);
  EXPECT_TRUE(errors.hasErrors());
}

// The page's record of a stored account: which kind of new sign-in a legacy account needs.
TEST(AccountMethodRecords, StoredAccountsConvertWithTheirSignInNeed) {
  using Stored = model::accounts::Account;
  struct Case {
    const char* name;
    model::accounts::AccountType type;
    std::optional<std::string> token;
    bool forced;
    std::optional<RequiresInteractiveLoginSource> expected;
  };
  // With a forced migration, a Varnok account that has a token needs MigrationRequired, while one
  // without a token needs InvalidToken, so the missing token outranks the migration. The Xbox
  // account meets both conditions and still has no need.
  const Case cases[] = {
      {"legacy valid", model::accounts::AccountType::Varnok, "t", false, std::nullopt},
      {"legacy forced", model::accounts::AccountType::Varnok, "t", true,
       RequiresInteractiveLoginSource::MigrationRequired},
      {"legacy no token forced", model::accounts::AccountType::Varnok, std::nullopt, true,
       RequiresInteractiveLoginSource::InvalidToken},
      {"xbox no token", model::accounts::AccountType::Xbox, std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    Stored stored;
    stored.localId = "l1";
    stored.type = c.type;
    stored.username = "name";
    stored.accessToken = c.token;
    stored.inForcedMigration = c.forced;
    // Both flags are set for the Xbox case as well, so the checks below show that they are carried
    // over and do not follow from the type.
    stored.persistent = true;
    stored.legacy = true;
    stored.quillmereProfile = model::accounts::QuillmereProfile("p", "Rowan");
    const controller::Account record = controller::UnifiedAccounts::toAccountRecord(stored);
    EXPECT_EQ(record.requiresInteractiveLogin, c.expected) << c.name;
    EXPECT_EQ(record.id, "l1") << c.name;
    EXPECT_EQ(record.javaProfileName, std::optional<std::string>("Rowan")) << c.name;
    EXPECT_TRUE(record.persistent && record.legacy) << c.name;
    // The stored account was given no avatar, and the record holds an empty string for it.
    EXPECT_EQ(record.avatar, "") << c.name;
  }
}

}  // namespace

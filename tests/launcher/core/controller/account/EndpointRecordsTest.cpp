/*
 * Checks how the account endpoint's request records are written as JSON and how its answers are
 * read back. Writing is compared as whole JSON documents, so an extra or absent key fails as
 * surely as a wrong value. Reading goes through parseUserResponse, which fills a User and reports
 * success, while a LogRecorder alive during the call catches what it logs. Together the tests
 * separate three outcomes: a quiet success with defaults, a success with a warning, and a logged
 * failure.
 */
#include "launcher/core/controller/account/EndpointRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/controller/account/EndpointAPI.h"
#include "tests/launcher/core/io/LogRecorder.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

using json_test::jsonEq;
using json_test::parsed;

TEST(EndpointRecordsTest, RequestBodiesCarryTheirKeysAndStringFlags) {
  endpoint::registerModelTypes();
  endpoint::request::Credentials withoutClient;
  withoutClient.username = "rowan";
  withoutClient.password = "pw";
  endpoint::request::Credentials withClient = withoutClient;
  withClient.clientToken = "ct";
  endpoint::request::Refresh refresh;
  refresh.accessToken = "at";
  refresh.clientToken = "ct";
  endpoint::request::Validate validate;
  validate.accessToken = "at";
  validate.clientToken = "ct";
  endpoint::request::Invalidate invalidate;
  invalidate.accessToken = "at";
  invalidate.clientToken = "ct";

  // `written` is computed when the table is built, so each record must be completely filled in
  // before that point.
  struct Case {
    const char* name;
    Json::Value written;
    const char* expected;
  };
  const Case cases[] = {
      {"credentials without client token", reflection::toJson(withoutClient),
       R"({"agent": {"name": "Quillmere", "version": "1"}, "username": "rowan",
           "password": "pw", "requestUser": "true"})"},
      {"credentials with client token", reflection::toJson(withClient),
       R"({"agent": {"name": "Quillmere", "version": "1"}, "username": "rowan",
           "password": "pw", "clientToken": "ct", "requestUser": "true"})"},
      {"refresh", reflection::toJson(refresh),
       R"({"accessToken": "at", "clientToken": "ct", "requestUser": "true"})"},
      {"validate", reflection::toJson(validate),
       R"({"accessToken": "at", "clientToken": "ct", "requestUser": "true"})"},
      {"invalidate", reflection::toJson(invalidate), R"({"accessToken": "at", "clientToken": "ct"})"},
      {"empty invalidate", reflection::toJson(endpoint::request::Invalidate()),
       R"({"accessToken": "", "clientToken": ""})"},
  };
  for (const Case& test : cases)
    EXPECT_TRUE(jsonEq(test.written, parsed(test.expected))) << test.name;
  // The flag and the version go out as JSON text, "true" and "1", not as a boolean and a number.
  EXPECT_TRUE(cases[0].written["requestUser"].isString());
  EXPECT_TRUE(cases[0].written["agent"]["version"].isString());
}

TEST(EndpointRecordsTest, AnswersReadWithDefaultsForWhatIsMissing) {
  LogRecorder log;
  endpoint::User user;
  ASSERT_TRUE(endpoint::parseUserResponse(user, R"({"accessToken": "a", "clientToken": "c",
      "availableProfiles": [{"id": "p1", "name": "One", "createdAt": 12},
                            {"id": "p2", "name": "Two", "legacy": true}],
      "user": {"id": "u", "username": "x", "properties": [
          {"name": "n1", "value": "v1", "languageCode": null},
          {"name": "n2", "value": "v2", "languageCode": "en"}]}})"));
  // The answer has no selectedProfile at all, so each of its fields must hold its default: empty
  // text, 0 or false.
  EXPECT_EQ(user.selectedProfile.id, "");
  EXPECT_EQ(user.selectedProfile.name, "");
  EXPECT_EQ(user.selectedProfile.createdAt, 0u);
  EXPECT_FALSE(user.selectedProfile.legacy);
  EXPECT_FALSE(user.selectedProfile.legacyProfile);
  ASSERT_EQ(user.availableProfiles.size(), 2u);
  EXPECT_EQ(user.availableProfiles[0].id, "p1");
  EXPECT_EQ(user.availableProfiles[0].createdAt, 12u);
  EXPECT_TRUE(user.availableProfiles[1].legacy);
  ASSERT_EQ(user.user.properties.size(), 2u);
  // A null languageCode reads as no value; it is neither an error nor an empty text.
  EXPECT_FALSE(user.user.properties[0].languageCode.has_value());
  EXPECT_EQ(user.user.properties[1].languageCode, "en");

  endpoint::User empty;
  ASSERT_TRUE(endpoint::parseUserResponse(empty, R"({"availableProfiles": []})"));
  EXPECT_TRUE(empty.availableProfiles.empty());
  // The recorder has been alive since before the first parse, so this count covers both answers.
  EXPECT_EQ(log.count("Failed to parse json"), 0u);
}

TEST(EndpointRecordsTest, AnswersThatDoNotFitFailWithTheirMessage) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  // A row expects either the path to the offending field or the reason, whichever tells its
  // failure apart; the general failure line is checked for each row as well.
  const Case cases[] = {
      // The reflection layer names this one "Value out of range".
      {"negative createdAt", R"({"selectedProfile": {"createdAt": -1}})",
       "Deserializing account response.selectedProfile.createdAt: "},
      {"text for a flag", R"({"user": {"suspended": "yes"}})", "Expected boolean value"},
      {"number for a token", R"({"accessToken": 5})", "Expected string value"},
      {"repeated key", R"({"accessToken": "a", "accessToken": "b"})", ""},
      {"not JSON", "<html>", ""},
      {"empty", "", ""},
  };
  for (const Case& test : cases) {
    // A fresh recorder for each row keeps a message logged by an earlier row from satisfying a
    // later one.
    LogRecorder log;
    endpoint::User user;
    EXPECT_FALSE(endpoint::parseUserResponse(user, test.text)) << test.name;
    EXPECT_TRUE(log.contains(test.message)) << test.name;
    EXPECT_TRUE(log.contains("Failed to parse json")) << test.name;
  }
}

TEST(EndpointRecordsTest, UnknownKeysOnlyWarn) {
  LogRecorder log;
  endpoint::User user;
  // The known key beside the unknown one must still be read: accessToken becomes "a" while
  // "flavour" costs one warning and no failure.
  EXPECT_TRUE(endpoint::parseUserResponse(user, R"({"accessToken": "a", "flavour": 1})"));
  EXPECT_EQ(user.accessToken, "a");
  EXPECT_EQ(log.count("Unknown key"), 1u);
  EXPECT_FALSE(log.contains("Failed to parse json"));
}

}  // namespace

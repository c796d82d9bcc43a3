/*
 * Exercises the conversion of old launcher_profiles.json layouts without a work directory or
 * managers. JSON literals become a LegacyLauncherProfilesFile through legacy() and go to the
 * converters, whose results are compared field by field. The format number is instead read from
 * the raw JSON, before that typed step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/controller/profiles/PreferencesManager.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

using namespace controller::quillmere_java;

// Registers the model types before reflection::fromJson fills the typed file.
LegacyLauncherProfilesFile legacy(const std::string& json) {
  model::registerModelTypes();
  LegacyLauncherProfilesFile file;
  Json::Value value = json_test::parsed(json);
  reflection::JsonErrors errors([] { return std::string("launcher_profiles.json"); });
  reflection::fromJson(file, value, errors);
  return file;
}

TEST(LegacyConversionTest, FormatNumbers) {
  // A numeric version wins over profilesFormat (3 against 1 gives 3), and a null version counts as
  // absent. With neither present the answer is 1, and launcherVersion.format is not consulted.
  // Text, fractions, values beyond int and parts that are not objects give no number at all.
  const struct {
    const char* document;
    std::optional<int> format;
  } rows[] = {
      {R"({})", 1},
      {R"({"version":1})", 1},
      {R"({"version":3,"launcherVersion":{"profilesFormat":1}})", 3},
      {R"({"version":null,"launcherVersion":{"profilesFormat":2}})", 2},
      {R"({"launcherVersion":{"name":"x","format":18}})", 1},
      {R"({"launcherVersion":{"profilesFormat":2}})", 2},
      {R"({"version":"3"})", std::nullopt},
      {R"({"version":3.5})", std::nullopt},
      {R"({"version":99999999999})", std::nullopt},
      {R"({"launcherVersion":"new"})", std::nullopt},
      {R"({"launcherVersion":{"profilesFormat":"2"}})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.document);
    EXPECT_EQ(profilesFormatNumber(json_test::parsed(row.document)), row.format);
  }
}

TEST(LegacyConversionTest, LoginsBecomeAccountDataByAccountId) {
  // k1 and k2 share userid "u" and so merge into one account. Only k1 has a uuid, so it alone
  // becomes a profile, stored under its login key "k1" and not under "p1".
  const auto data = convertLegacyUsers(legacy(R"({"clientToken":"ct","selectedUser":"k2",
      "authenticationDatabase":{
        "k1":{"displayName":"One","accessToken":"t1","userid":"u","uuid":"p1","username":"a@b"},
        "k2":{"accessToken":"t2","userid":"u","username":"a@b"},
        "k3":{"displayName":"Lost","accessToken":"t3"}}})"));
  ASSERT_EQ(data.authenticationDatabase.size(), 1u) << "a login without userid is dropped";
  const auto& entry = data.authenticationDatabase.at("u");
  EXPECT_EQ(entry.accessToken.value_or(""), "t2") << "the later login overwrites";
  ASSERT_EQ(entry.profiles.size(), 1u);
  EXPECT_EQ(entry.profiles.at("k1").displayName, "One");
  ASSERT_TRUE(data.selectedUser);
  EXPECT_EQ(data.selectedUser->account, "u");
  EXPECT_FALSE(data.selectedUser->profile.has_value()) << "k2 has no uuid";
  EXPECT_EQ(data.clientToken, "ct");

  const auto unknown = convertLegacyUsers(legacy(R"({"authenticationDatabase":{
      "k":{"userid":"u","uuid":"p","username":"n"}}})"));
  EXPECT_EQ(unknown.authenticationDatabase.at("u").profiles.at("k").displayName, "[Unknown]");
}

TEST(LegacyConversionTest, TwoCandidatesOfAKindStayCustom) {
  model::quillmere_java::LauncherProfilesFile file;
  // a and b both qualify as the latest-release profile, so neither is promoted. s is alone in
  // listing old_beta and in having a javaDir, yet the settings it turns on hold for the whole
  // file.
  convertLegacyProfiles(legacy(R"({"profiles":{"a":{"name":"A"},"b":{"name":"B"},
      "s":{"name":"S","allowedReleaseTypes":["snapshot","old_beta"],"javaDir":"/j"}}})"),
                        file, "now");
  EXPECT_EQ(file.profiles.at("a").type, "custom");
  EXPECT_EQ(file.profiles.at("b").type, "custom");
  EXPECT_EQ(file.profiles.at("s").type, "latest-snapshot") << "the one snapshot candidate";
  EXPECT_EQ(file.profiles.at("s").icon.value_or(""), "Workbench");
  EXPECT_FALSE(file.profiles.at("s").created.has_value());
  EXPECT_TRUE(file.settings.enableHistorical);
  EXPECT_TRUE(file.settings.enableAdvanced);
  EXPECT_EQ(file.profiles.at("a").lastUsed, "1970-01-01T00:00:00.0000000Z");
}

TEST(LegacyConversionTest, TicksHaveSevenDigits) {
  using namespace std::chrono;
  // Seven digits count steps of 100 ns: 123456789 ns gives 1234567 and the last 89 ns are cut off,
  // where rounding would end in 8.
  const system_clock::time_point time = sys_days(year(2024) / 1 / 2) + hours(3) + nanoseconds(123456789);
  EXPECT_EQ(formatTicksIso8601(time), "2024-01-02T03:00:00.1234567Z");
  EXPECT_EQ(formatTicksIso8601(system_clock::time_point()), "1970-01-01T00:00:00.0000000Z");
}

}  // namespace

/*
 * Pins how persisted records reach their current version. One parameterised test runs the upgrade
 * steps of three records through a common function pointer: a step gets the document and its
 * version as separate arguments, edits the document in place and returns whether it succeeded.
 * Other tests call the virtual upgrade, version and file name methods on record objects. The last
 * table covers readDataVersion, which takes the version out of a document.
 */
#include <gtest/gtest.h>

#include <string>

#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/PersistentReflectedStruct.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/MSStoreLauncherProfilesFile.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

using json_test::parsed;

using Step = bool (*)(Json::Value& document, int32_t version);

// The object's own value fills a missing or non-boolean flag; true here shows that it is used.
bool settingsStep(Json::Value& document, int32_t version) {
  // The settings step needs a third argument for the flag, so this wrapper gives it the signature
  // that the table's function pointer requires.
  return model::LauncherSettings::upgradeDocument(document, version, true);
}

struct UpgradeCase {
  const char* name;
  Step step;
  const char* before;
  // Passed to the step as an argument. Each row keeps it in line with the document's own version
  // member, with 0 where there is none.
  int32_t version;
  bool succeeds;
  // Rows that fail repeat the input here: a failing step must leave the document untouched.
  const char* after;
};

class UpgradeStepTest : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeStepTest, RewritesTheDocument) {
  const UpgradeCase& c = GetParam();
  Json::Value document = parsed(c.before);
  EXPECT_EQ(c.step(document, c.version), c.succeeds);
  // Parsed values are compared, so the order of members in the row's text does not matter. This
  // also runs after a failed step.
  EXPECT_EQ(document, parsed(c.after));
}

constexpr Step kSettings = settingsStep;
constexpr Step kTags = model::TreatmentTags::upgradeDocument;
constexpr Step kProfiles = model::quillmere_java::LauncherProfilesFile::upgradeDocument;

// One call goes all the way to the current version: tags at 0 become 2 directly, and profiles at
// 0, 1 or 2 become 3. Moving tags from 1 to 2 empties the entity tag, so "abc" becomes "".
// Negative versions differ by record: settings and tags refuse them, while profiles take -2 up to
// 3. A document that is not an object makes each of the three steps return false rather than
// throw.
INSTANTIATE_TEST_SUITE_P(
    Steps, UpgradeStepTest,
    ::testing::Values(
        UpgradeCase{"SettingsMissingFlagTakesTheObjectsValue", kSettings, R"({"channel":"beta"})",
                    0, true, R"({"channel":"beta","useArm64JreIfSupported":true,"version":1})"},
        UpgradeCase{"SettingsBooleanFlagIsKept", kSettings, R"({"useArm64JreIfSupported":false})",
                    0, true, R"({"useArm64JreIfSupported":false,"version":1})"},
        UpgradeCase{"SettingsNonBooleanFlagIsReplaced", kSettings,
                    R"({"useArm64JreIfSupported":"yes"})", 0, true,
                    R"({"useArm64JreIfSupported":true,"version":1})"},
        UpgradeCase{"SettingsVersionOneIsLeftAlone", kSettings, R"({"version":1})", 1, true,
                    R"({"version":1})"},
        UpgradeCase{"SettingsNegativeVersionFails", kSettings, R"({"version":-1})", -1, false,
                    R"({"version":-1})"},
        UpgradeCase{"SettingsNonObjectFailsWithoutThrowing", kSettings, "[1,2]", 0, false,
                    "[1,2]"},
        UpgradeCase{"TagsFromZeroInOneCall", kTags, R"({"tags":["a"]})", 0, true,
                    R"({"entityTag":"","tags":["a"],"version":2})"},
        UpgradeCase{"TagsFromOneClearsTheEntityTag", kTags, R"({"entityTag":"abc","version":1})",
                    1, true, R"({"entityTag":"","version":2})"},
        UpgradeCase{"TagsNegativeVersionFails", kTags, R"({"version":-3})", -3, false,
                    R"({"version":-3})"},
        UpgradeCase{"TagsNonObjectFailsWithoutThrowing", kTags, R"("text")", 0, false,
                    R"("text")"},
        UpgradeCase{"ProfilesFromZero", kProfiles, R"({"profiles":{"p":{"name":"x"}}})", 0, true,
                    R"({"profiles":{"p":{"name":"x"}},"version":3})"},
        UpgradeCase{"ProfilesFromOneKeepsOtherMembers", kProfiles,
                    R"({"version":1,"clientToken":"t"})", 1, true,
                    R"({"version":3,"clientToken":"t"})"},
        UpgradeCase{"ProfilesFromTwo", kProfiles, R"({"version":2})", 2, true, R"({"version":3})"},
        UpgradeCase{"ProfilesFromNegative", kProfiles, R"({"version":-2})", -2, true,
                    R"({"version":3})"},
        UpgradeCase{"ProfilesCurrentIsLeftAlone", kProfiles, R"({"version":3})", 3, true,
                    R"({"version":3})"},
        UpgradeCase{"ProfilesNonObjectFailsWithoutThrowing", kProfiles, "[]", 0, false, "[]"}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return std::string(info.param.name); });

// The table passes true as the fallback flag. Here the fallback comes from a newly constructed
// record, whose flag is false, so false must end up in the document.
TEST(LauncherSettingsUpgradeTest, VirtualStepUsesTheRecordsCurrentValue) {
  model::LauncherSettings settings;
  // A default Json::Value would be null, so the empty object is asked for explicitly.
  Json::Value document(Json::objectValue);
  EXPECT_TRUE(settings.upgrade(document, 0));
  EXPECT_EQ(document, parsed(R"({"useArm64JreIfSupported":false,"version":1})"));
  EXPECT_EQ(settings.currentVersion(), 1);
  EXPECT_EQ(settings.fileName(), "launcher_settings.json");
}

// Files already on disk depend on these names and numbers. A renamed file would no longer be
// found, and a raised version needs an upgrade step and new rows in the table above.
TEST(PersistentRecordsTest, VersionsAndFileNames) {
  model::quillmere_java::LauncherProfilesFile profiles;
  EXPECT_EQ(profiles.currentVersion(), 3);
  EXPECT_EQ(profiles.fileName(), "launcher_profiles.json");
  model::TreatmentTags tags;
  EXPECT_EQ(tags.currentVersion(), 2);
  EXPECT_EQ(tags.fileName(), "treatment_tags.json");
  model::quillmere_java::MSStoreLauncherProfilesFile store;
  EXPECT_EQ(store.currentVersion(), 0);
  EXPECT_EQ(store.fileName(), "launcher_profiles_microsoft_store.json");
  model::PersistentProductStates states;
  EXPECT_EQ(states.currentVersion(), 0);
  EXPECT_EQ(states.fileName(), "launcher_product_state.json");
  // Version-0 records have no steps: the default step succeeds and changes nothing.
  Json::Value document = parsed(R"({"version":-1})");
  // Even -1 succeeds here, unlike in the settings and tags steps, and the version member is not
  // rewritten.
  EXPECT_TRUE(store.upgrade(document, -1));
  EXPECT_EQ(document, parsed(R"({"version":-1})"));
}

struct VersionCase {
  const char* name;
  const char* document;
  // Empty when a version is present but is not a whole number that fits 32 bits. An absent or null
  // version gives 0 instead.
  std::optional<int32_t> version;
};

class ReadDataVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ReadDataVersionTest, Reads) {
  EXPECT_EQ(model::readDataVersion(parsed(GetParam().document)), GetParam().version);
}

// A real counts when it is whole: 2.0 reads as 2, but 2.5 gives nothing. Text and booleans are not
// converted, so "3" and true give nothing. 4294967296 is 2 to the power 32, and cutting it to 32
// bits would give 0, the same as an absent version. An array also reads as 0, which leaves its
// rejection to the upgrade step.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDataVersionTest,
    ::testing::Values(VersionCase{"Absent", "{}", 0}, VersionCase{"Null", R"({"version":null})", 0},
                      VersionCase{"Integer", R"({"version":3})", 3},
                      VersionCase{"Negative", R"({"version":-4})", -4},
                      VersionCase{"WholeReal", R"({"version":2.0})", 2},
                      VersionCase{"Fraction", R"({"version":2.5})", std::nullopt},
                      VersionCase{"Text", R"({"version":"3"})", std::nullopt},
                      VersionCase{"Object", R"({"version":{}})", std::nullopt},
                      VersionCase{"Boolean", R"({"version":true})", std::nullopt},
                      VersionCase{"Beyond32Bits", R"({"version":4294967296})", std::nullopt},
                      VersionCase{"NotAnObject", "[3]", 0}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

}  // namespace

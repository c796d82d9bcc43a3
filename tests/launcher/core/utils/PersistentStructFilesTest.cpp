/*
 * Checks how versioned structs are loaded from and saved to JSON files: the file's version is
 * compared with the type's, upgrade steps raise an older document, and then the members are read.
 * The rule behind many of the tests is that a file refused on load is moved aside by the next save
 * of the same type instead of being overwritten. TestRecord takes its upgrade step from a static
 * function and notes the versions it is called with, so a test that reaches an upgrade has to set
 * the step first. The later tests send the launcher's own settings and profile types through the
 * same loader.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/MSStoreLauncherProfilesFile.h"
#include "launcher/core/utils/PersistentStructFiles.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;
using varnok::filesystem::fs_operation;
using varnok::filesystem::path;

// Version 2; each test chooses what an upgrade step does.
struct TestRecord : model::PersistentReflectedStruct {
  QUILL_REFLECTED_STRUCT(TestRecord);

  // Shared by all instances and kept between tests. Calling it while it is unset throws
  // std::bad_function_call, so it must be assigned before a load that needs an upgrade.
  static inline std::function<bool(Json::Value&, int32_t)> step;
  // The versions upgrade() was called with, in order: {0, 1} means a step from 0 and then one from
  // 1.
  static inline std::vector<int32_t> steps;

  bool upgrade(Json::Value& document, int32_t version) override {
    steps.push_back(version);
    return step(document, version);
  }
  int32_t currentVersion() const override { return 2; }
  std::string fileName() const override { return "test_record.json"; }
  Json::Value toJson() const override { return reflection::toJson(*this); }

  std::string name = "default";
  QUILL_FIELD(name);
  int32_t count = 7;
  QUILL_FIELD(count);
};

// Another record type of the same file, at version 0.
struct OtherRecord : model::PersistentReflectedStruct {
  QUILL_REFLECTED_STRUCT(OtherRecord);
  std::string fileName() const override { return "test_record.json"; }
  Json::Value toJson() const override { return reflection::toJson(*this); }
  std::string name;
  QUILL_FIELD(name);
};

bool raiseByOne(Json::Value& document, int32_t version) {
  // Looking up a member by name in an array is an error in JsonCpp, so a root such as [1, 2] is
  // turned down here and the loader reports the upgrade from version 0 as failed.
  if (!document.isObject())
    return false;
  document["version"] = version + 1;
  // Only the step from 1 to 2 renames the member. {"oldName": "b"} first becomes version 1 with
  // oldName still in place, then version 2 with name "b".
  if (version == 1 && document.isMember("oldName")) {
    document["name"] = document["oldName"];
    document.removeMember("oldName");
  }
  return true;
}

// Deeper than the JSON reader goes: it gives up by throwing.
const std::string kNestedTooDeeply(5000, '[');

struct LoadCase {
  const char* name;
  const char* text;
  std::function<bool(Json::Value&, int32_t)> step;
  bool loads;
  const char* message;  // in a record and a breadcrumb; empty: none expected
  // The name expected after the load, also when the load fails: "default" where no member was
  // read, but "p" where only count was bad.
  const char* loadedName;
  std::vector<int32_t> steps;
};

class PersistentStructLoadTest : public PersistenceTestBase,
                                 public ::testing::WithParamInterface<LoadCase> {
 protected:
  path file_ = dir_ / "test_record.json";
};

TEST_P(PersistentStructLoadTest, LoadsOrRefusesAndKeepsRefusedFilesAside) {
  const LoadCase& c = GetParam();
  // Both statics outlive a test, so each row sets its own step and clears the versions noted by
  // the row before.
  TestRecord::step = c.step;
  TestRecord::steps.clear();
  writeText(file_, c.text);
  TestRecord record;
  EXPECT_EQ(model::loadFromFile(record, real_, dir_), c.loads);
  EXPECT_EQ(record.name, c.loadedName);
  EXPECT_EQ(TestRecord::steps, c.steps);
  if (*c.message != '\0') {
    EXPECT_TRUE(logged(c.message)) << c.message;
    EXPECT_TRUE(crumbed(c.message)) << c.message;
  }
  EXPECT_EQ(readText(file_), c.text) << "loading never writes";

  // Saving over the file: a refused one is first kept aside, unchanged.
  TestRecord defaults;
  // The record saved here is not the one that was loaded, so a refusal has to be remembered
  // outside the record itself.
  ASSERT_TRUE(model::writeJsonFile(defaults, real_, dir_));
  const std::vector<std::string> names = list(dir_);
  if (c.loads) {
    EXPECT_THAT(names, ElementsAre("test_record.json"));
  } else {
    ASSERT_THAT(names, SizeIs(2));
    // The plain name is a prefix of the one kept aside and therefore sorts first, which makes
    // names[1] the refused file. Its suffix is ".bad-" and a time stamp of eight digits, T, six
    // digits and Z.
    EXPECT_THAT(names[1], MatchesRegex(R"(test_record\.json\.bad-[0-9]{8}T[0-9]{6}Z)"));
    EXPECT_EQ(readText(dir_ / names[1]), c.text);
  }
  // The version written is the type's own, whatever the file held before: a file without a version
  // and a refused one at version 3 both end up at 2.
  EXPECT_EQ(parse(readText(file_))["version"], 2);
}

// Reports success without touching the version. A loader that simply repeated steps until version
// 2 would never finish, so it has to notice the lack of progress.
bool keepVersion(Json::Value&, int32_t) {
  return true;
}
// Reports success but goes backwards, from 1 to 0, which must be refused as firmly as standing
// still. The comma expression assigns first and then yields true.
bool lowerVersion(Json::Value& d, int32_t v) {
  return (d["version"] = v - 1), true;
}
bool failStep(Json::Value&, int32_t) {
  return false;
}
// Jumps from 0 straight to 5, past the current version 2. This is accepted and ends the upgrade
// after one step: the refusal of newer versions applies to what the file says, not to the result
// of a step.
bool overshoot(Json::Value& d, int32_t) {
  return (d["version"] = 5), true;
}

// The last column is empty where no upgrade is tried: the file is already at version 2, is newer,
// does not parse or has an unusable version. A missing version and a null one both count as 0 and
// take the steps {0, 1}. 4294967298 is 2^32 + 2, which cut down to 32 bits would be 2 and pass for
// the current version, so the range has to be checked before narrowing. A bad member fails the
// load but keeps what was read, while an unknown key only adds a warning to a load that succeeds.
INSTANTIATE_TEST_SUITE_P(
    Table,
    PersistentStructLoadTest,
    ::testing::Values(
        LoadCase{"CurrentVersion",
                 R"({"version": 2, "name": "a", "count": 3})",
                 raiseByOne,
                 true,
                 "",
                 "a",
                 {}},
        LoadCase{"NoVersionUpgradesStepByStep",
                 R"({"oldName": "b"})",
                 raiseByOne,
                 true,
                 "",
                 "b",
                 {0, 1}},
        LoadCase{"NullVersionIsZero",
                 R"({"version": null, "name": "c"})",
                 raiseByOne,
                 true,
                 "",
                 "c",
                 {0, 1}},
        LoadCase{"StepMayOvershoot", R"({"name": "d"})", overshoot, true, "", "d", {0}},
        LoadCase{"Newer",
                 R"({"version": 3, "name": "n"})",
                 raiseByOne,
                 false,
                 "Data version 3 is greater than current version 2 but we don't support "
                 "downgrading.",
                 "default",
                 {}},
        LoadCase{"UpgradeFails",
                 R"({"version": 1, "name": "f"})",
                 failStep,
                 false,
                 "Upgrading test_record.json from version 1 failed.",
                 "default",
                 {1}},
        LoadCase{"VersionUnchanged",
                 R"({"name": "u"})",
                 keepVersion,
                 false,
                 "Upgrade succeeded but version didn't change. This is likely a bug in the "
                 "upgrade process.",
                 "default",
                 {0}},
        LoadCase{"VersionLowered",
                 R"({"version": 1})",
                 lowerVersion,
                 false,
                 "Upgrade succeeded but version didn't change.",
                 "default",
                 {1}},
        LoadCase{"NotJson",
                 R"({"version": 2, "name": )",
                 raiseByOne,
                 false,
                 "Unable to parse contents of test_record.json to json.",
                 "default",
                 {}},
        LoadCase{"NestedTooDeeply",
                 kNestedTooDeeply.c_str(),
                 raiseByOne,
                 false,
                 "Unable to parse contents of test_record.json to json.",
                 "default",
                 {}},
        LoadCase{"VersionIsText",
                 R"({"version": "2", "name": "t"})",
                 raiseByOne,
                 false,
                 "Data version of test_record.json is not a 32-bit integer.",
                 "default",
                 {}},
        LoadCase{"VersionOutOfRange",
                 R"({"version": 4294967298})",
                 raiseByOne,
                 false,
                 "is not a 32-bit integer.",
                 "default",
                 {}},
        LoadCase{"RootNotObject",
                 R"([1, 2])",
                 raiseByOne,
                 false,
                 "Upgrading test_record.json from version 0 failed.",
                 "default",
                 {0}},
        LoadCase{"BadMemberKeepsWhatWasRead",
                 R"({"version": 2, "name": "p", "count": "x"})",
                 raiseByOne,
                 false,
                 "test_record.json.count: Expected integer",
                 "p",
                 {}},
        LoadCase{"UnknownKeyIsOnlyAWarning",
                 R"({"version": 2, "name": "k", "extra": 1})",
                 raiseByOne,
                 true,
                 "[Warning: ",
                 "k",
                 {}},
        LoadCase{"RepeatedKeyKeepsTheLater",
                 R"({"version": 2, "name": "x", "name": "y"})",
                 raiseByOne,
                 true,
                 "",
                 "y",
                 {}},
        LoadCase{"CommentsAreAllowed",
                 "// settings\n{\"version\": 2, \"name\": \"m\"}",
                 raiseByOne,
                 true,
                 "",
                 "m",
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

class PersistentStructFilesTest : public PersistenceTestBase {
 protected:
  path file_ = dir_ / "test_record.json";
};

TEST_F(PersistentStructFilesTest, MissingFileLoadsNothingAndKeepsNothingAside) {
  TestRecord record;
  EXPECT_FALSE(model::loadFromFile(record, real_, dir_));
  // The message shortens the directories to "/.../", so the expected text does not depend on where
  // the temporary home lies.
  EXPECT_TRUE(logged("File /.../test_record.json doesn't exist. Not loading."));
  ASSERT_TRUE(model::writeJsonFile(record, real_, dir_));
  // A missing file is not a refused one, so the save leaves just the new file.
  EXPECT_THAT(list(dir_), ElementsAre("test_record.json"));
}

TEST_F(PersistentStructFilesTest, SaveWritesStyledJsonWithVersionPrivately) {
  TestRecord record;
  record.name = "saved";
  ASSERT_TRUE(model::writeJsonFile(record, real_, dir_));
  // Compared as exact text to pin the layout. JsonCpp keeps object members sorted by key, so count
  // comes before name although it is declared after it, and version is added to the two declared
  // fields.
  EXPECT_EQ(readText(file_),
            "{\n  \"count\" : 7,\n  \"name\" : \"saved\",\n  \"version\" : 2\n}\n");
  // Read and write for the owner and nothing for anyone else; mode() would also show set-id and
  // sticky bits.
  EXPECT_EQ(mode(file_), 0600u);
  EXPECT_EQ(model::toVersionedJson(record)["version"], 2);
}

// Takes its version and upgrade step from TestRecord and changes the file name. The slash makes
// that name a path below the directory handed to the load and the save.
struct NestedRecord : TestRecord {
  QUILL_REFLECTED_STRUCT(NestedRecord, TestRecord);
  std::string fileName() const override { return "nested/record.json"; }
};

TEST_F(PersistentStructFilesTest, FileNameWithSlashIsInASubdirectory) {
  std::error_code ec;
  // The subdirectory has to exist beforehand, because a save into a missing directory fails.
  real_.create_directory(dir_ / "nested", ec);
  NestedRecord record;
  record.name = "inside";
  ASSERT_TRUE(model::writeJsonFile(record, real_, dir_));
  // A fresh record starts with the name "default", so "inside" can only have come from the file.
  NestedRecord loaded;
  ASSERT_TRUE(model::loadFromFile(loaded, real_, dir_));
  EXPECT_EQ(loaded.name, "inside");
  // A single entry also shows that the save leaves no temporary file behind.
  EXPECT_THAT(list(dir_ / "nested"), ElementsAre("record.json"));
}

TEST_F(PersistentStructFilesTest, SaveToMissingDirectoryFails) {
  TestRecord record;
  EXPECT_FALSE(model::writeJsonFile(record, real_, dir_ / "missing"));
  EXPECT_TRUE(crumbed("for writing."));
}

// Another record type failing on the same file must not make this type's save move it away.
TEST_F(PersistentStructFilesTest, FailureOfAnotherRecordTypeKeepsNothingAside) {
  TestRecord::step = raiseByOne;
  writeText(file_, R"({"version": 2, "name": "a"})");
  OtherRecord other;
  // OtherRecord is at version 0, so the file's version 2 is newer to it and is refused, while the
  // same file is current for TestRecord.
  EXPECT_FALSE(model::loadFromFile(other, real_, dir_));
  TestRecord record;
  ASSERT_TRUE(model::loadFromFile(record, real_, dir_));
  ASSERT_TRUE(model::writeJsonFile(record, real_, dir_));
  EXPECT_THAT(list(dir_), ElementsAre("test_record.json"));
}

TEST_F(PersistentStructFilesTest, FileThatLoadsLaterIsNoLongerKeptAside) {
  TestRecord::step = raiseByOne;
  writeText(file_, R"({"version": 9})");
  TestRecord record;
  EXPECT_FALSE(model::loadFromFile(record, real_, dir_));
  writeText(file_, R"({"version": 2})");
  // This success cancels the refusal noted for version 9. If it stayed in force, the save below
  // would move a good file aside.
  EXPECT_TRUE(model::loadFromFile(record, real_, dir_));
  ASSERT_TRUE(model::writeJsonFile(record, real_, dir_));
  EXPECT_THAT(list(dir_), ElementsAre("test_record.json"));
}

// When the refused file cannot be moved away, nothing is written over it.
TEST_F(PersistentStructFilesTest, RefusedFileThatCannotBeKeptAsideIsNotOverwritten) {
  writeText(file_, R"({"version": 9})");
  TestRecord record;
  EXPECT_FALSE(model::loadFromFile(record, faulty_, dir_));
  // Fails only the first rename on file_, which is the one that moves the refused file away. The
  // second save makes a later call, so its rename goes through.
  inject(fs_operation::rename, std::errc::permission_denied, file_, 1);
  EXPECT_FALSE(model::writeJsonFile(record, faulty_, dir_));
  // The save gives up before it writes, so the refused text is still complete under its own name.
  EXPECT_EQ(readText(file_), R"({"version": 9})");
  EXPECT_TRUE(crumbed("Not saving."));
  // The next save tries again.
  EXPECT_TRUE(model::writeJsonFile(record, faulty_, dir_));
  // The refused file under its new name and the freshly saved one.
  EXPECT_THAT(list(dir_), SizeIs(2));
}

// The launcher settings, version 1, through the loader.
class LauncherSettingsFileTest : public PersistenceTestBase {
 protected:
  model::LauncherSettings load(const std::string& text, bool& loaded, bool useArm64Before = false) {
    writeText(dir_ / "launcher_settings.json", text);
    model::LauncherSettings settings;
    // Set before the load so that a test can tell a value left alone from one taken from the file.
    settings.useArm64JreIfSupported = useArm64Before;
    loaded = model::loadFromFile(settings, real_, dir_);
    return settings;
  }
};

TEST_F(LauncherSettingsFileTest, VersionZeroIsUpgradedAndWrittenBackAtVersionOne) {
  bool loaded = false;
  const model::LauncherSettings settings = load(R"({"channel": "beta"})", loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(settings.channel, "beta");
  EXPECT_FALSE(settings.useArm64JreIfSupported);
  ASSERT_TRUE(model::writeJsonFile(settings, real_, dir_));
  const Json::Value written = parse(readText(dir_ / "launcher_settings.json"));
  // The text that was read had no version, which counts as 0; the save writes the type's current
  // one.
  EXPECT_EQ(written["version"], 1);
  EXPECT_EQ(written["channel"], "beta");
  EXPECT_EQ(written["useArm64JreIfSupported"], false);
  // An upgraded file has been loaded and not refused, so it is replaced without a copy being kept.
  EXPECT_THAT(list(dir_), ElementsAre("launcher_settings.json"));
}

TEST_F(LauncherSettingsFileTest, VersionZeroUpgradeKeepsABooleanAndReplacesOtherValues) {
  bool loaded = false;
  EXPECT_TRUE(load(R"({"useArm64JreIfSupported": true})", loaded).useArm64JreIfSupported);
  EXPECT_TRUE(loaded);
  // In the upgrade from version 0, a value that is not a boolean gives way to what the settings
  // held before the load. "yes" gives true because the preset is true, and the 1 below gives false
  // because its preset is false, so neither is converted.
  EXPECT_TRUE(load(R"({"useArm64JreIfSupported": "yes"})", loaded, true).useArm64JreIfSupported);
  EXPECT_TRUE(loaded);
  EXPECT_FALSE(load(R"({"useArm64JreIfSupported": 1})", loaded, false).useArm64JreIfSupported);
  EXPECT_TRUE(loaded);
}

TEST_F(LauncherSettingsFileTest, VersionOneIsNotUpgraded) {
  bool loaded = false;
  // At version 1 no upgrade step replaces the text "no". It reaches the member reader, which
  // reports it and leaves the preset true in place.
  const model::LauncherSettings settings =
      load(R"({"version": 1, "useArm64JreIfSupported": "no"})", loaded, true);
  EXPECT_FALSE(loaded);  // a field error, not an upgrade
  EXPECT_TRUE(settings.useArm64JreIfSupported);
  EXPECT_TRUE(crumbed("launcher_settings.json.useArm64JreIfSupported: Expected boolean value"));
}

// A newer or damaged settings file: defaults are used, and the file itself survives aside,
// never rewritten at the older version.
TEST_F(LauncherSettingsFileTest, NewerOrCorruptFileIsKeptAsideAndDefaultsAreSaved) {
  // A newer version with an unknown key, JSON that breaks off, and bytes that are not JSON at all.
  for (const char* text : {R"({"version": 2, "channel": "beta", "newKey": {}})",
                           "{\"channel\": \"beta\",", "\x01\x02 binary"}) {
    SCOPED_TRACE(text);
    // Each round needs an empty directory; the file kept aside by the round before would otherwise
    // be listed too and break the expected count of two.
    std::filesystem::remove_all(dir_.string());
    std::filesystem::create_directory(dir_.string());
    // Starts as true so that the false expected below must come from the load.
    bool loaded = true;
    const model::LauncherSettings settings = load(text, loaded);
    EXPECT_FALSE(loaded);
    // "release" is the default. The first text has a readable channel "beta", but no member is
    // taken from a newer file.
    EXPECT_EQ(settings.channel, "release");
    ASSERT_TRUE(model::writeJsonFile(settings, real_, dir_));
    const std::vector<std::string> names = list(dir_);
    ASSERT_THAT(names, SizeIs(2));
    EXPECT_EQ(names[0], "launcher_settings.json");
    EXPECT_EQ(readText(dir_ / names[1]), text);
    EXPECT_EQ(parse(readText(dir_ / "launcher_settings.json"))["channel"], "release");
  }
}

TEST_F(LauncherSettingsFileTest, BadMemberIsAFieldErrorWithTheFileName) {
  bool loaded = true;
  const model::LauncherSettings settings =
      load(R"({"version": 1, "deviceId": -1, "locale": "fr-FR"})", loaded);
  EXPECT_FALSE(loaded);
  // One rejected member does not stop the others from being read.
  EXPECT_EQ(settings.locale, "fr-FR");
  // A rejected value leaves the optional empty, as it was, so the settings draw a fresh id.
  EXPECT_EQ(settings.deviceId, std::nullopt);
  // The file name appears twice: once in front of the message and once as the root of the member's
  // path.
  EXPECT_TRUE(crumbed("launcher_settings.json: launcher_settings.json.deviceId: "));
  EXPECT_TRUE(reported("Failed json parsing"));
}

TEST_F(PersistentStructFilesTest, ProfilesFileOfOlderVersionOnlyGainsItsVersion) {
  writeText(dir_ / "launcher_profiles.json",
            R"({"version": 1, "profiles": {"p1": {"name": "Mine", "type": "custom"}}})");
  model::quillmere_java::LauncherProfilesFile profiles;
  // The file is at version 1 and the type at 3, so the document is raised by two versions while
  // its profile stays as it was.
  ASSERT_TRUE(model::loadFromFile(profiles, real_, dir_));
  ASSERT_EQ(profiles.profiles.count("p1"), 1u);
  EXPECT_EQ(profiles.profiles["p1"].name, "Mine");
  ASSERT_TRUE(model::writeJsonFile(profiles, real_, dir_));
  const Json::Value written = parse(readText(dir_ / "launcher_profiles.json"));
  EXPECT_EQ(written["version"], 3);
  EXPECT_EQ(written["profiles"]["p1"]["name"], "Mine");
}

TEST_F(PersistentStructFilesTest, ProfilesFileOfNewerVersionIsRefusedAndKeptAside) {
  const std::string text = R"({"version": 4, "profiles": {"p1": {"name": "Mine"}}})";
  writeText(dir_ / "launcher_profiles.json", text);
  model::quillmere_java::LauncherProfilesFile profiles;
  EXPECT_FALSE(model::loadFromFile(profiles, real_, dir_));
  // The version is checked before the members are read, so even the well-formed p1 is not taken
  // over.
  EXPECT_TRUE(profiles.profiles.empty());
  EXPECT_TRUE(crumbed("Data version 4 is greater than current version 3"));
  // This writes an empty set of profiles. Without the copy kept aside, p1 would be lost here.
  ASSERT_TRUE(model::writeJsonFile(profiles, real_, dir_));
  const std::vector<std::string> names = list(dir_);
  ASSERT_THAT(names, SizeIs(2));
  EXPECT_EQ(readText(dir_ / names[1]), text);
}

struct StoreProfilesCase {
  const char* name;
  const char* text;
  bool loads;
  // Entries held after the load, also when it fails: a profile whose name is rejected still counts
  // as 1.
  size_t profiles;
  const char* message;
};

class StoreProfilesFileTest : public PersistenceTestBase,
                              public ::testing::WithParamInterface<StoreProfilesCase> {};

TEST_P(StoreProfilesFileTest, Loads) {
  writeText(dir_ / "launcher_profiles_microsoft_store.json", GetParam().text);
  model::quillmere_java::MSStoreLauncherProfilesFile file;
  EXPECT_EQ(model::loadFromFile(file, real_, dir_), GetParam().loads);
  EXPECT_EQ(file.profiles.size(), GetParam().profiles);
  // An empty message means that breadcrumbs are not checked for the row, not that there must be
  // none.
  if (*GetParam().message != '\0') {
    EXPECT_TRUE(crumbed(GetParam().message));
  }
}

// This type is at version 0, so a file without a version is current and version 1 is already too
// new. The profiles member may be absent: {} loads with no entries.
INSTANTIATE_TEST_SUITE_P(
    Table,
    StoreProfilesFileTest,
    ::testing::Values(
        StoreProfilesCase{"NoVersion", R"({"profiles": {"a": {"name": "A"}}})", true, 1, ""},
        StoreProfilesCase{"VersionOneRefused", R"({"version": 1, "profiles": {"a": {}}})", false, 0,
                          "Data version 1 is greater than current version 0"},
        StoreProfilesCase{"NoProfiles", R"({})", true, 0, ""},
        StoreProfilesCase{"BadProfileField", R"({"profiles": {"a": {"name": 5}}})", false, 1,
                          "launcher_profiles_microsoft_store.json: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

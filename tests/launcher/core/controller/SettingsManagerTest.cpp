/*
 * These tests load SettingsManager from prepared files and compare three results: the settings
 * model, the list of available channels and the files left on disk. A load fills in a missing
 * device id and locale, repairs the custom channels, and keeps a copy of a file it could not read
 * fully. After that, changes to the model are saved for as long as the manager lives, so tests
 * hold the pointer from load() even when they never call it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/core/controller/SettingsManager.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/Versions.h"
#include "tests/launcher/core/controller/ControllerTestBase.h"

namespace controller {
namespace {

class SettingsManagerTest : public ControllerTestBase {
 protected:
  varnok::filesystem::path file() const { return dir_ / "launcher_settings.json"; }

  std::shared_ptr<SettingsManager> load() {
    auto manager = std::make_shared<SettingsManager>(real_, nullptr, dir_);
    manager->subscribe();
    return manager;
  }

  // The copy outlives the access, so a test can keep it while the model is opened again.
  static model::LauncherSettings settings() {
    model::LauncherSettings::WriteAccess access;
    return access.peek();
  }
  static std::vector<std::string> availableChannels() {
    model::Versions::WriteAccess access;
    return access.peek().availableChannels;
  }
  // The names beside the settings file, which a kept-aside copy would join.
  std::vector<std::string> keptAside() const {
    // Whatever else lies in dir_ counts as a kept copy, so the folder must start out with no other
    // files.
    std::vector<std::string> names;
    for (const std::string& name : list(dir_)) {
      if (name != "launcher_settings.json")
        names.push_back(name);
    }
    return names;
  }
};

TEST_F(SettingsManagerTest, AFirstStartWritesDefaultsWithADeviceIdAndTheUsersLocale) {
  const auto manager = load();
  const model::LauncherSettings loaded = settings();
  ASSERT_TRUE(loaded.deviceId.has_value());
  EXPECT_EQ(loaded.locale, "de-AT");
  EXPECT_EQ(loaded.channel, "release");
  // No file yet is no failure.
  EXPECT_FALSE(crumbed("Failed parsing main configuration file: "));
  const Json::Value written = parse(readText(file()));
  // The id in the file has to be the one in the model. A difference would give the installation
  // another identity at its next start.
  EXPECT_EQ(written["deviceId"].asUInt64(), *loaded.deviceId);
  EXPECT_EQ(written["version"].asInt(), 1);
  EXPECT_EQ(availableChannels(), (std::vector<std::string>{"release", "beta"}));
  EXPECT_TRUE(keptAside().empty());
}

TEST_F(SettingsManagerTest, WithoutLanguagesTheLocaleIsEnUs) {
  // The variable is removed before the load, because the locale is chosen while the settings are
  // loaded.
  unsetenv("LANG");
  const auto manager = load();
  EXPECT_EQ(settings().locale, "en-us");
}

TEST_F(SettingsManagerTest, DeviceIdsAreDrawnFreshForEachInstallation) {
  std::uint64_t first = 0;
  {
    // The first manager is gone before its file is removed. Were it still alive, resetting the
    // models could make it save again, and the second load would find a file.
    const auto manager = load();
    first = *settings().deviceId;
  }
  std::error_code ignored;
  real_.remove(file(), ignored);
  // The id lives in the model as well as in the file, so both have to be cleared to make the next
  // load a first start.
  resetControllerModels();
  const auto manager = load();
  EXPECT_NE(*settings().deviceId, first);
}

// One channel repair: the current channel with the custom list stored beside it, and the list
// expected after loading.
struct ChannelCase {
  const char* name;
  const char* channel;
  std::vector<std::string> customBefore;
  std::vector<std::string> customAfter;
};

void PrintTo(const ChannelCase& c, std::ostream* out) {
  *out << c.name;
}

class ChannelRepairTest : public SettingsManagerTest,
                          public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelRepairTest, TheCurrentChannelIsListedOnce) {
  const ChannelCase& c = GetParam();
  Json::Value document;
  document["version"] = 1;
  document["deviceId"] = 7;
  document["locale"] = "en-us";
  // The document is complete and valid apart from its channel list, so a change to customChannels
  // comes from the repair and not from the handling of a damaged file.
  document["channel"] = c.channel;
  document["customChannels"] = Json::Value(Json::arrayValue);
  for (const std::string& custom : c.customBefore)
    document["customChannels"].append(custom);
  writeText(file(), document.toStyledString());
  const auto manager = load();
  EXPECT_EQ(settings().customChannels, c.customAfter);
  // The published list starts with the two built-in channels and continues with the custom ones in
  // their stored order. For {"x"} with the current channel "nightly" that gives release, beta, x,
  // nightly.
  std::vector<std::string> expected = {"release", "beta"};
  expected.insert(expected.end(), c.customAfter.begin(), c.customAfter.end());
  EXPECT_EQ(availableChannels(), expected);
  EXPECT_EQ(parse(readText(file()))["customChannels"].size(), c.customAfter.size());
}

// Built-in names match in any case, so "RELEASE" adds nothing. Custom names must match exactly:
// "Nightly" is appended although "nightly" is listed.
INSTANTIATE_TEST_SUITE_P(
    Channels, ChannelRepairTest,
    ::testing::Values(ChannelCase{"BuiltInInCapitals", "RELEASE", {}, {}},
                      ChannelCase{"BuiltInCapitalFirst", "Beta", {}, {}},
                      ChannelCase{"UnlistedIsAppended", "nightly", {"x"}, {"x", "nightly"}},
                      ChannelCase{"ListedStaysOnce", "nightly", {"nightly"}, {"nightly"}},
                      ChannelCase{"ListedInOtherCaseIsNotListed", "Nightly", {"nightly"},
                                  {"nightly", "Nightly"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsManagerTest, ACleanFileIsNotRewritten) {
  // Compact text: any rewrite would change its bytes.
  const std::string clean =
      R"({"version":1,"deviceId":42,"locale":"en-gb","channel":"beta","productLibraryDir":"/x"})";
  writeText(file(), clean);
  const auto manager = load();
  EXPECT_EQ(readText(file()), clean);
  EXPECT_EQ(settings().productLibraryDir, "/x");
  EXPECT_FALSE(crumbed("Failed parsing main configuration file: "));
}

// One damaged file. The expected channel tells a bad field from a file that is rejected whole:
// "beta" was read from the text, "release" is the default.
struct BadFileCase {
  const char* name;
  const char* text;
  const char* keptChannel;  // what survives of the file
};

void PrintTo(const BadFileCase& c, std::ostream* out) {
  *out << c.name;
}

class BadSettingsFileTest : public SettingsManagerTest,
                            public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadSettingsFileTest, IsKeptAsideAndWhatDidReadStays) {
  const BadFileCase& c = GetParam();
  writeText(file(), c.text);
  const auto manager = load();
  EXPECT_TRUE(crumbed("Failed parsing main configuration file: "));
  EXPECT_EQ(settings().channel, c.keptChannel);
  ASSERT_TRUE(settings().deviceId.has_value());
  // There must be exactly one copy and it must hold the original bytes, since the settings file
  // itself has been rewritten by now.
  const std::vector<std::string> aside = keptAside();
  ASSERT_EQ(aside.size(), 1u) << "the file that failed to load must survive";
  EXPECT_EQ(readText(dir_ / aside[0]), c.text);
  EXPECT_EQ(parse(readText(file()))["channel"].asString(), c.keptChannel);
  // A damaged id is replaced by a fresh one, never by the type's default.
  EXPECT_NE(*settings().deviceId, 0u);
  EXPECT_EQ(parse(readText(file()))["deviceId"].asUInt64(), *settings().deviceId);
}

// A bad device id costs only that field, so "beta" stays. Text that is not JSON, or a version that
// is too new or not a number, discards everything. 18446744073709551616 is 2^64, one more than an
// unsigned 64-bit integer can hold.
INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsFileTest,
    ::testing::Values(
        BadFileCase{"OneBadField",
                    R"({"version":1,"channel":"beta","productLibraryDir":"/games","deviceId":"x"})",
                    "beta"},
        BadFileCase{"DeviceIdNegative", R"({"version":1,"channel":"beta","deviceId":-1})",
                    "beta"},
        BadFileCase{"DeviceIdPastTheRange",
                    R"({"version":1,"channel":"beta","deviceId":18446744073709551616})", "beta"},
        BadFileCase{"NotJson", "{\"version\":1,", "release"},
        BadFileCase{"NewerVersion", R"({"version":7,"channel":"beta"})", "release"},
        BadFileCase{"VersionIsAString", R"({"version":"one","channel":"beta"})", "release"},
        BadFileCase{"VersionIsAnObject", R"({"version":{},"channel":"beta"})", "release"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsManagerTest, AFieldThatReadIsKeptWhenAnotherFails) {
  // The folder stands before the failing id, and it must survive just as the channel does in the
  // cases above.
  writeText(file(), R"({"version":1,"productLibraryDir":"/games","deviceId":-1})");
  const auto manager = load();
  EXPECT_EQ(settings().productLibraryDir, "/games");
}

TEST_F(SettingsManagerTest, ChangesAreSavedWhileTheManagerLives) {
  auto manager = load();
  {
    model::LauncherSettings::WriteAccess access;
    access.get().channel = "beta";
  }
  EXPECT_EQ(parse(readText(file()))["channel"].asString(), "beta");
  // Releasing the manager ends the saving. The second change reaches the model only, so the file
  // still says "beta".
  manager.reset();
  {
    model::LauncherSettings::WriteAccess access;
    access.get().channel = "release";
  }
  EXPECT_EQ(parse(readText(file()))["channel"].asString(), "beta");
}

TEST_F(SettingsManagerTest, PublishedChannelsFollowTheCustomChannels) {
  const auto manager = load();
  {
    model::LauncherSettings::WriteAccess access;
    access.get().customChannels = {"a", "b"};
  }
  // The call takes no arguments and reads the custom channels from the model, so it has to come
  // after the block that changes them has closed.
  SettingsManager::publishAvailableChannels();
  EXPECT_EQ(availableChannels(), (std::vector<std::string>{"release", "beta", "a", "b"}));
}

}  // namespace
}  // namespace controller

/*
 * Checks create, duplicate, update and delete on configurations_ while a preferences manager runs
 * beside it. SetUp starts both in a fresh directory, so the default profiles exist before a test
 * adds its own. Results are read in three places: the returned value, the profiles store and the
 * text of the saved file. Where further manager calls follow a look into the store, the
 * WriteAccess is closed first.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/launcher/core/controller/profiles/ProfilesTestBase.h"

namespace {

using controller::MethodErrorCodes;
using model::quillmere_java::LauncherProfilesFile;
using model::quillmere_java::QuillmereJavaConfiguration;

class ConfigurationOperationsTest : public ProfilesTestBase {
 protected:
  void SetUp() override {
    ProfilesTestBase::SetUp();
    startIn(freshWorkDir("ops"));
  }
  // Leaves the dates and gameDir unset, so a test can tell what the manager fills in.
  static QuillmereJavaConfiguration named(const std::string& name) {
    QuillmereJavaConfiguration profile;
    profile.name = name;
    profile.type = "custom";
    return profile;
  }
  std::size_t profileCount() {
    LauncherProfilesFile::WriteAccess access;
    return access.peek().profiles.size();
  }
  // The text of launcher_profiles.json as saved.
  std::string savedText() { return readText(work_ / "launcher_profiles.json"); }
  // Removes the saved file so that finding it again later proves a new write.
  void forgetFile() { std::remove((work_ / "launcher_profiles.json").string().c_str()); }
};

TEST_F(ConfigurationOperationsTest, CreateSetsCreatedAndKeepsOrFillsLastUsed) {
  QuillmereJavaConfiguration given = named("Mine");
  given.created = "2000-01-01T00:00:00.000Z";
  given.lastUsed = "2001-01-01T00:00:00.000Z";
  const auto kept = configurations_->createConfiguration(given);
  EXPECT_TRUE(std::regex_match(kept.id, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(kept.configuration.created.value_or(""), "2000-01-01T00:00:00.000Z");
  EXPECT_TRUE(std::regex_match(kept.configuration.created.value_or(""),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_EQ(kept.configuration.lastUsed, "2001-01-01T00:00:00.000Z");

  const auto filled = configurations_->createConfiguration(named("Empty"));
  // The "-" fallback makes this fail when created is unset, where an empty fallback could match an
  // empty lastUsed.
  EXPECT_EQ(filled.configuration.lastUsed, filled.configuration.created.value_or("-"));
  EXPECT_NE(filled.id, kept.id);
  EXPECT_EQ(parse(savedText())["profiles"][filled.id]["name"].asString(), "Empty");
}

TEST_F(ConfigurationOperationsTest, DuplicateNamesTheCopy) {
  const auto x = configurations_->createConfiguration(named("X"));
  const auto second = configurations_->duplicateConfiguration(x.id);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value->configuration.name, "X (2)");
  EXPECT_EQ(second.value->configuration.created, x.configuration.created) << "copied unchanged";
  // The same original again: "X (2)" is taken by now, so the number goes on to 3.
  const auto third = configurations_->duplicateConfiguration(x.id);
  EXPECT_EQ(third.value->configuration.name, "X (3)");
  const auto blank = configurations_->createConfiguration(named(""));
  EXPECT_EQ(configurations_->duplicateConfiguration(blank.id).value->configuration.name, " (2)");
  std::string releaseId;
  {
    // The id of the default release profile is random, so it is looked up by type.
    LauncherProfilesFile::WriteAccess access;
    for (const auto& [id, profile] : access.peek().profiles)
      if (profile.type == "latest-release")
        releaseId = id;
  }
  EXPECT_EQ(configurations_->duplicateConfiguration(releaseId).value->configuration.type,
            "latest-release");
}

TEST_F(ConfigurationOperationsTest, UpdateReplacesEveryField) {
  QuillmereJavaConfiguration full = named("Full");
  full.gameDir = "/games/a";
  full.javaArgs = "-Xmx1G";
  const auto created = configurations_->createConfiguration(full);
  // Carries a name and type alone: the gameDir, javaArgs and dates of the created profile must
  // vanish, since an update replaces the profile and does not merge into it.
  QuillmereJavaConfiguration replacement = named("Renamed");
  const auto updated = configurations_->updateConfiguration(created.id, replacement);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(updated.value->id, created.id);
  LauncherProfilesFile::WriteAccess access;
  // A reference into the store, so access has to stay open for the checks below.
  const QuillmereJavaConfiguration& stored = access.peek().profiles.at(created.id);
  EXPECT_EQ(stored.name, "Renamed");
  EXPECT_FALSE(stored.gameDir.has_value());
  EXPECT_FALSE(stored.created.has_value());
  EXPECT_TRUE(stored.lastUsed.empty());
}

TEST_F(ConfigurationOperationsTest, UnknownIdsFailAndTheFileIsWrittenAllTheSame) {
  const std::size_t before = profileCount();
  // Takes the optional error itself, which delete returns directly and the other two carry inside
  // their result. The count shows that a failed call leaves the profiles as they were.
  const auto check = [&](const std::optional<controller::MethodError>& error) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode, MethodErrorCodes::NO_SUCH_CONFIGURATION);
    EXPECT_EQ(error->errorMessage, "No such configuration: missing-id");
    EXPECT_TRUE(error->errorData.empty());
    EXPECT_TRUE(exists(work_ / "launcher_profiles.json")) << "written again";
    EXPECT_EQ(profileCount(), before);
  };
  forgetFile();
  check(configurations_->deleteConfiguration("missing-id"));
  forgetFile();
  check(configurations_->duplicateConfiguration("missing-id").error);
  forgetFile();
  check(configurations_->updateConfiguration("missing-id", named("N")).error);
}

TEST_F(ConfigurationOperationsTest, DeleteRemovesAnyProfile) {
  const auto created = configurations_->createConfiguration(named("Gone"));
  // An empty optional means the delete succeeded.
  EXPECT_FALSE(configurations_->deleteConfiguration(created.id));
  EXPECT_FALSE(parse(savedText())["profiles"].isMember(created.id));
}

}  // namespace

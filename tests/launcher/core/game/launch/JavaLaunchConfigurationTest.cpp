/*
 * Builds launch configurations from chains of version records and from a profile, and checks which
 * values a child replaces, extends or leaves alone. The helper merged feeds JSON records to
 * applyVersion one after the other, and since later records win, the root comes first. The last
 * two tests cover LaunchUser: which texts it gives for a complete account, which defaults take
 * their place otherwise, and the random id.
 */
#include "launcher/core/game/launch/JavaLaunchConfiguration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/core/game/launch/LaunchUser.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/launcher/core/game/launch/ReadRecord.h"

namespace {

using model::quillmere_java::GameVersionInfo;
using model::quillmere_java::GameVersionIssue;

GameVersionInfo version(const std::string& json) { return readRecord<GameVersionInfo>(json); }

std::vector<std::string> names(const JavaLaunchConfiguration& configuration) {
  std::vector<std::string> result;
  for (const auto& library : configuration.libraries)
    result.push_back(library.name);
  return result;
}

// Order matters: the same records in another order give other libraries, single values and
// argument order.
JavaLaunchConfiguration merged(const std::vector<std::string>& chain) {
  JavaLaunchConfiguration configuration;
  for (const std::string& json : chain)
    configuration.applyVersion(version(json));
  return configuration;
}

struct MergeCase {
  const char* name;
  std::vector<std::string> chain;  // root first
  std::vector<std::string> libraries;
  // Counts repeats within one version file. Replacing an ancestor's library does not warn.
  std::size_t duplicateWarnings;
};

TEST(JavaLaunchConfigurationTest, LibraryMerge) {
  // The key leaves out the version, so the child's g:A:2 removes the inherited g:A:1. The child's
  // libraries go first and the remaining inherited ones follow: A:2, C:1, B:1. Natives and plain
  // libraries are matched separately, so a plain A:2 leaves the natives A:1 in place. Names that
  // don't parse share one key, so "worse" and "also:bad" both stay, warn once and replace "bad".
  const MergeCase cases[] = {
      {"child replaces its ancestor's artifact and comes first",
       {R"({"libraries":[{"name":"g:A:1"},{"name":"g:B:1"}]})",
        R"({"libraries":[{"name":"g:A:2"},{"name":"g:C:1"}]})"},
       {"g:A:2", "g:C:1", "g:B:1"},
       0},
      {"a duplicate in one file stays and is warned once",
       {R"({"libraries":[{"name":"g:A:1"},{"name":"g:A:2"},{"name":"g:B:1"}]})"},
       {"g:A:1", "g:A:2", "g:B:1"},
       1},
      {"natives and plain libraries of one key do not replace each other",
       {R"({"libraries":[{"name":"g:A:1","natives":{"linux":"natives-linux"}},{"name":"g:A:1"}]})",
        R"({"libraries":[{"name":"g:A:2"}]})"},
       {"g:A:2", "g:A:1"},
       0},
      {"invalid names share the key \":\"",
       {R"({"libraries":[{"name":"bad"},{"name":"g:B:1"}]})",
        R"({"libraries":[{"name":"worse"},{"name":"also:bad"}]})"},
       {"worse", "also:bad", "g:B:1"},
       1},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the warnings of earlier cases are not counted.
    testsupport::LogCapture log;
    const JavaLaunchConfiguration configuration = merged(c.chain);
    EXPECT_EQ(names(configuration), c.libraries);
    EXPECT_EQ(log.count("Detected duplicate libraries in version file: "), c.duplicateWarnings);
  }
}

TEST(JavaLaunchConfigurationTest, SingleValuesListsAndVanilla) {
  // The child leaves out some values and gives others as empty. Neither kind erases what the base
  // set, so its empty mainClass keeps "Main" and its empty rules keep the one inherited rule.
  const JavaLaunchConfiguration configuration = merged({
      R"({"id":"base","type":"release","mainClass":"Main","jar":"base","assets":"1",
          "rules":[{"action":"allow"}],"javaVersion":{"component":"jre","majorVersion":17},
          "arguments":{"game":["--base"],"jvm":["-Dbase"]},"quillmereArguments":"--old"})",
      R"({"id":"child","mainClass":"","rules":[],"arguments":{"game":["--child"]},
          "assetIndex":{"id":"2","url":"http://x/2.json"}})",
  });
  EXPECT_EQ(configuration.id, "child");
  EXPECT_EQ(configuration.type, "release");
  EXPECT_EQ(configuration.mainClass, "Main");
  EXPECT_EQ(configuration.jar.value_or(""), "base");
  // The old assets id and the newer assetIndex are merged as separate values, so "1" stays
  // although the child brings an index with id "2".
  EXPECT_EQ(configuration.assets.value_or(""), "1");
  EXPECT_EQ(configuration.assetIndex->id, "2");
  EXPECT_EQ(configuration.rules.size(), 1u);
  EXPECT_EQ(configuration.javaVersion->majorVersion, 17u);
  EXPECT_EQ(configuration.quillmereArguments.value_or(""), "--old");
  // Argument lists are joined and not replaced, with the ancestor's arguments ahead of the
  // child's.
  ASSERT_EQ(configuration.gameArguments.size(), 2u);
  EXPECT_EQ(configuration.gameArguments[0].value, std::vector<std::string>{"--base"});
  EXPECT_EQ(configuration.gameArguments[1].value, std::vector<std::string>{"--child"});
  EXPECT_EQ(configuration.jvmArguments.size(), 1u);
  EXPECT_TRUE(configuration.vanilla);

  JavaLaunchConfiguration modded;
  modded.applyVersion(version("{}"));
  GameVersionInfo child = version(R"({"id":"child"})");
  // The issue is put on the record directly and not read from the JSON text.
  child.issues.insert(GameVersionIssue::modded);
  modded.applyVersion(child);
  EXPECT_FALSE(modded.vanilla);
  // Vanilla is worked out anew for each applied version: true after the first, false after the
  // modded child, true again here.
  modded.applyVersion(version("{}"));
  EXPECT_TRUE(modded.vanilla) << "the version applied last decides";
}

TEST(JavaLaunchConfigurationTest, ProfilePartsKeepTheirPresence) {
  model::quillmere_java::QuillmereJavaConfiguration profile;
  profile.gameDir = "/games/q";
  // An explicit false must arrive as a present value. Treating it like a missing one would lose
  // the profile's choice.
  profile.logConfigIsXML = false;
  JavaLaunchConfiguration configuration;
  // Set beforehand to show that a profile without this directory clears it, whereas a version
  // record without a value leaves the old one.
  configuration.javaDir = "/left/over";
  configuration.applyProfile(profile);
  EXPECT_EQ(configuration.gameDir.value_or(""), "/games/q");
  EXPECT_FALSE(configuration.javaDir.has_value());
  EXPECT_FALSE(configuration.logConfig.has_value());
  ASSERT_TRUE(configuration.logConfigIsXML.has_value());
  EXPECT_FALSE(*configuration.logConfigIsXML);
}

struct UserCase {
  const char* name;
  LaunchUserType type;
  bool legacy;
  // True fills the token, profile id and player name together; no case fills only some of them.
  bool complete;
  const char* userType;
};

TEST(LaunchUserTest, ValuesOfCompleteAndIncompleteUsers) {
  // The user type follows from the account type and the legacy flag alone: a Microsoft account
  // without a profile still gives "msa", and a legacy Varnok account gives "legacy".
  const UserCase cases[] = {
      {"no account", LaunchUserType::None, false, false, "legacy"},
      {"microsoft without a game profile", LaunchUserType::Microsoft, false, false, "msa"},
      {"microsoft", LaunchUserType::Microsoft, false, true, "msa"},
      {"varnok", LaunchUserType::Varnok, false, true, "varnok"},
      {"legacy varnok", LaunchUserType::Varnok, true, true, "legacy"},
      {"None with everything else", LaunchUserType::None, false, true, "legacy"},
  };
  for (const UserCase& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchUser user;
    user.type = c.type;
    user.legacy = c.legacy;
    if (c.complete) {
      user.accessToken = "token-1";
      user.profileId = "profile-1";
      user.playerName = "Ada";
    }
    // The account's texts are used only if the account is complete and its type is not None.
    // Otherwise the token is empty, the random id serves as uuid, the name is "Player" and the
    // session is "-".
    const bool counts = c.complete && c.type != LaunchUserType::None;
    EXPECT_EQ(user.userType(), c.userType);
    EXPECT_EQ(user.accessTokenText(), counts ? "token-1" : "");
    EXPECT_EQ(user.uuid(), counts ? "profile-1" : user.randomId);
    EXPECT_EQ(user.playerNameText(), counts ? "Ada" : "Player");
    EXPECT_EQ(user.authSession(), counts ? "token:token-1:profile-1" : "-");
  }
}

TEST(LaunchUserTest, RandomIdIsFreshHex) {
  const LaunchUser first;
  const LaunchUser second;
  EXPECT_NE(first.randomId, second.randomId);
  // 128 bits written as hex give 32 digits, without hyphens and in lower case.
  ASSERT_EQ(first.randomId.size(), 32u);
  EXPECT_EQ(first.randomId.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace

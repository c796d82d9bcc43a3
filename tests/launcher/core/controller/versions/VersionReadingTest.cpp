/*
 * Checks the readers that turn the text of a version file or of the version manifest into model
 * objects, and the records made from manifest entries. The tests pass short JSON texts and look at
 * the returned optional, which is empty when the text is rejected as a whole. Errors and warnings
 * are judged by the captured log, where each is given with the path of the member it concerns.
 */
#include "launcher/core/controller/versions/VersionReading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/quillmere_java/RemoteVersionManifest.h"
#include "tests/support/environment/LogCapture.h"

namespace {

using controller::quillmere_java::readVersionFile;
using controller::quillmere_java::readVersionManifest;
using controller::quillmere_java::UnknownKeyLevel;
using model::quillmere_java::RuleAction;

// The model types are registered before each test, ahead of the first text it reads, and the log
// capture lasts for that one test.
class VersionReadingTest : public ::testing::Test {
 protected:
  void SetUp() override { model::registerModelTypes(); }
  testsupport::LogCapture log_;
};

// The members follow the id, so a text that isn't empty has to begin with a comma. The name
// "v.json" is where the paths in the log start, as in "v.json.newKey".
std::optional<model::quillmere_java::GameVersionManifestFile> file(const std::string& members) {
  return readVersionFile(R"({"id":"v")" + members + "}", "v.json", UnknownKeyLevel::Warning);
}

// A bare string, an object with one string and an object with a list all become an entry with a
// list of values, so later code handles a single form. No entry here has rules, and the list is
// then empty.
TEST_F(VersionReadingTest, ThreeFormsOfAnArgumentEntry) {
  const auto read = file(R"(,"arguments":{"game":["--plain",{"value":"--one"},{"value":["--a","--b"]}]})");
  ASSERT_TRUE(read);
  const auto& game = read->arguments.game;
  ASSERT_EQ(game.size(), 3u);
  EXPECT_EQ(game[0].value, std::vector<std::string>{"--plain"});
  EXPECT_EQ(game[1].value, std::vector<std::string>{"--one"});
  EXPECT_EQ(game[2].value, (std::vector<std::string>{"--a", "--b"}));
  for (const auto& entry : game)
    EXPECT_TRUE(entry.rules.empty());
}

TEST_F(VersionReadingTest, ActionNamesInAnyCase) {
  const struct {
    const char* action;
    std::optional<RuleAction> read;
  } rows[] = {{"allow", RuleAction::Allow},    {"ALLOW", RuleAction::Allow},
              {"Disallow", RuleAction::Disallow}, {"dISALLOW", RuleAction::Disallow},
              {"deny", std::nullopt}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.action);
    // The second rule has no action at all, which shows the default beside the named one. An
    // unknown name such as "deny" rejects the whole file, not just its rule.
    const auto read = file(std::string(R"(,"rules":[{"action":")") + row.action + R"("},{}])");
    ASSERT_EQ(read.has_value(), row.read.has_value());
    if (read) {
      EXPECT_EQ(read->rules[0].action, *row.read);
      EXPECT_EQ(read->rules[1].action, RuleAction::Allow) << "no action: allow";
    }
  }
}

// Text is read by its leading number: "21abc" gives 21 and " +7" gives 7, while "abc" has none and
// fails. 99999999999 is above 2147483647, the largest 32-bit int, and fails both as text and as a
// number instead of being cut down.
TEST_F(VersionReadingTest, MinimumLauncherVersion) {
  const struct {
    // Raw JSON, so the inner quotes are what separates a text value from a number.
    const char* value;
    std::optional<int> read;
  } rows[] = {{R"("21")", 21},  {"21", 21},        {R"("21abc")", 21}, {R"(" +7")", 7},
              {R"("abc")", std::nullopt}, {R"("99999999999")", std::nullopt},
              {"99999999999", std::nullopt}, {R"("")", std::nullopt}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    const auto read = file(std::string(R"(,"minimumLauncherVersion":)") + row.value);
    ASSERT_EQ(read.has_value(), row.read.has_value());
    if (read) {
      EXPECT_EQ(read->minimumLauncherVersion, *row.read);
    }
  }
}

TEST_F(VersionReadingTest, UnsafeIdsMakeTheFileUnusable) {
  const char* rows[] = {
      R"(,"inheritsFrom":"../base")",          R"(,"jar":"a/b")",
      R"(,"assets":"..")",                     R"(,"assetIndex":{"id":"../../x"})",
      R"(,"javaVersion":{"component":"."}})",  R"(,"logging":{"client":{"file":{"id":"../l.xml"}}})",
  };
  for (const char* members : rows) {
    SCOPED_TRACE(members);
    EXPECT_FALSE(file(members));
  }
  // The file's own id is held to the same rule as the ids it refers to.
  EXPECT_FALSE(readVersionFile(R"({"id":"a/b"})", "v.json", UnknownKeyLevel::Warning));
  EXPECT_TRUE(file(R"(,"inheritsFrom":"base","jar":"base","assets":"t1"})"));
  EXPECT_FALSE(log_.contains("../base")) << "no reading error prints a value";
}

TEST_F(VersionReadingTest, UnknownKeysAreOnlyWarned) {
  ASSERT_TRUE(file(R"(,"newKey":1,"libraries":[{"name":"a:b:c","extra":true}])"));
  EXPECT_TRUE(log_.contains("v.json.newKey: Unknown key"));
  // An unknown key goes to the log only and leaves no breadcrumb.
  EXPECT_TRUE(testsupport::LogCapture::breadcrumbs().empty());
  ASSERT_TRUE(readVersionManifest(
      R"({"latest":{},"versions":[{"id":"1","type":"release","url":"u","time":"t","releaseTime":"t","future":1}]})",
      "m.json"));
  // Inside a list the path carries the index, so the entry can be found in a long manifest.
  EXPECT_TRUE(log_.contains("m.json.versions[0].future: Unknown key"));
  EXPECT_FALSE(readVersionManifest(R"({"latest":{},"versions":[],"x":1,"latest":{}})", "m.json"))
      << "a repeated key fails";
}

// Without a sha1 of its own, an entry takes the part of its address before the last slash, back to
// the slash before that: "abc/1.json" gives "abc", and the usual address gives its 40 characters.
// With no slash the whole address, "1.json", is taken.
TEST_F(VersionReadingTest, Sha1FromTheEntryAddress) {
  const std::string hash(40, 'c');
  const struct {
    const char* name;
    std::string entry;
    std::string sha1;
  } rows[] = {
      {"usual address", R"("url":"http://h/v1/packages/)" + hash + R"(/1.json")", hash},
      {"given sha1 wins", R"("url":"http://h/v1/packages/)" + hash + R"(/1.json","sha1":"given")", "given"},
      {"one slash", R"("url":"abc/1.json")", "abc"},
      {"no slash", R"("url":"1.json")", "1.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto manifest = readVersionManifest(
        R"({"latest":{},"versions":[{"id":"1",)" + row.entry + "}]}", "m.json");
    ASSERT_TRUE(manifest);
    const auto remote = model::quillmere_java::RemoteVersionManifest::fromFile(*manifest, false);
    EXPECT_EQ(remote.versions.at("1").sha1.value_or(""), row.sha1);
  }
  // Both entries have the id 1, and the different directories in their addresses show which one
  // was kept.
  const auto twice = readVersionManifest(
      R"({"latest":{},"versions":[{"id":"1","url":"a/first/1.json"},{"id":"1","url":"a/second/1.json"}]})",
      "m.json");
  ASSERT_TRUE(twice);
  const auto remote = model::quillmere_java::RemoteVersionManifest::fromFile(*twice, true);
  EXPECT_EQ(remote.versions.size(), 1u);
  EXPECT_EQ(remote.versions.at("1").sha1.value_or(""), "second") << "the later entry wins";
  EXPECT_TRUE(remote.fromCache);
}

// A record made from the manifest alone knows only what the list says. The hash stays empty
// although the entry gives a sha1, because it belongs to an installed file, and the main class is
// unknown until the version file is read.
TEST_F(VersionReadingTest, RecordOfAManifestEntry) {
  const auto manifest = readVersionManifest(
      R"({"latest":{},"versions":[{"id":"1","type":"snapshot","time":"t1","releaseTime":"t2","url":"u","sha1":"s","complianceLevel":1}]})",
      "m.json");
  ASSERT_TRUE(manifest);
  const auto info = model::quillmere_java::makeVersionInfo(manifest->versions[0]);
  EXPECT_EQ(info.id, "1");
  EXPECT_EQ(info.type, "snapshot");
  // The two times differ in the input, so mixing them up would show.
  EXPECT_EQ(info.time, "t1");
  EXPECT_EQ(info.releaseTime, "t2");
  EXPECT_FALSE(info.hasManifest);
  EXPECT_TRUE(info.manifestHash.empty());
  EXPECT_TRUE(info.mainClass.empty());
}

}  // namespace

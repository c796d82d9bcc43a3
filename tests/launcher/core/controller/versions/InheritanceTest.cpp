/*
 * Checks how a version is put together from its ancestors, how a parent chain is walked and how a
 * profile's type and version id become one version. The tests install small version files in a
 * fresh work directory, start a manager offline over them and look at the result or error it
 * returns. One test compares a whole merge, turned into JSON, with a golden file. The others use
 * short chains or tables of rows, and check the captured reports and log lines as well as the
 * error codes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/src/reflection/JsonConversion.h"
#include "tests/launcher/core/controller/versions/VersionTestBase.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

using controller::MethodErrorCodes;
using varnok::filesystem::path;

// (id, parent or "", more members starting with a comma)
using Chain = std::vector<std::tuple<std::string, std::string, std::string>>;

class InheritanceTest : public VersionTestBase {
 protected:
  // Installs the chain in a directory named after the row and starts offline, so only these files
  // can supply parents. An entry {"A", "B", ""} writes A with "inheritsFrom":"B"; an empty parent
  // writes no such member, which makes that version the root.
  std::shared_ptr<controller::quillmere_java::GameVersionManager> startWith(const std::string& row,
                                                                            const Chain& chain) {
    const path work = freshWorkDir(row);
    for (const auto& [id, parent, extra] : chain) {
      const std::string inherits = parent.empty() ? "" : R"(,"inheritsFrom":")" + parent + "\"";
      install(work, id, versionText(id, "release", "2021-01-01T00:00:00Z", inherits + extra));
    }
    return start(work, false);
  }
};

// The merged configuration as JSON, for the comparison with the golden file.
Json::Value toJson(const JavaLaunchConfiguration& c) {
  // Starting from an array value makes an empty list come out as [] rather than null, which the
  // comparison would treat as different.
  const auto list = [](const auto& items) {
    Json::Value array(Json::arrayValue);
    for (const auto& item : items)
      array.append(reflection::toJson(item));
    return array;
  };
  Json::Value json(Json::objectValue);
  json["gameArguments"] = list(c.gameArguments);
  json["jvmArguments"] = list(c.jvmArguments);
  json["libraries"] = list(c.libraries);
  json["rules"] = list(c.rules);
  // Optional parts are written only when set, so the golden file must leave out an unset one
  // instead of giving it as null.
  if (c.assetIndex)
    json["assetIndex"] = reflection::toJson(*c.assetIndex);
  // The member is created by its first entry: a map that is set but empty leaves no "downloads" in
  // the JSON, just like one that is not set.
  if (c.downloads)
    for (const auto& [key, download] : *c.downloads)
      json["downloads"][key] = reflection::toJson(download);
  if (c.logging)
    for (const auto& [key, logging] : *c.logging)
      json["logging"][key] = reflection::toJson(logging);
  if (c.javaVersion)
    json["javaVersion"] = reflection::toJson(*c.javaVersion);
  // Unlike the optional parts, this is written even when it is empty.
  json["mainClass"] = c.mainClass;
  if (c.jar)
    json["jar"] = *c.jar;
  json["id"] = c.id;
  json["type"] = c.type;
  if (c.assets)
    json["assets"] = *c.assets;
  json["vanilla"] = c.vanilla;
  return json;
}

// Reads in binary mode, so line ends arrive as they are stored. A file that can't be opened gives
// an empty text, not an error.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(QUILL_VERSIONS_TEST_DIR) + "/golden/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(InheritanceTest, ChildMergedOverBaseMatchesTheGolden) {
  const path work = freshWorkDir("golden");
  install(work, "base", readFixture("base.json"));
  install(work, "child", readFixture("child.json"));
  auto manager = start(work, false);
  const auto merged = manager->resolveInheritedVersion("child");
  ASSERT_TRUE(merged.ok()) << merged.error->errorMessage;
  const Json::Value expected = json_test::parsed(readFixture("child-merged.json"));
  // The comparison is between JSON values; on failure the merged side is printed in full, to be
  // compared with the golden file by hand.
  EXPECT_TRUE(json_test::sameJson(toJson(*merged.value), expected))
      << json_test::canonical(toJson(*merged.value));
}

// One chain, the version asked for, and the outcome. Without a code the merge must succeed and the
// message is not looked at; the id need not be part of the chain, as "Z" shows.
struct ResolveRow {
  const char* name;
  Chain chain;
  std::string id;
  std::optional<MethodErrorCodes> code;
  const char* message;
};

// The launcher version rows show that the whole chain is checked: asking for A fails because its
// parent B wants 22. A value of 21 passes, whether it is written as a number or as text.
TEST_F(InheritanceTest, ResolveInheritedVersion) {
  const ResolveRow rows[] = {
      {"A inherits from B inherits from A", {{"A", "B", ""}, {"B", "A", ""}}, "A",
       MethodErrorCodes::CIRCULAR_DEPENDENCY, "start.warning.circular_dependency"},
      {"a version inherits from itself", {{"A", "A", ""}}, "A",
       MethodErrorCodes::CIRCULAR_DEPENDENCY, "start.warning.circular_dependency"},
      {"22 in an ancestor", {{"A", "B", ""}, {"B", "", R"(,"minimumLauncherVersion":22)"}}, "A",
       MethodErrorCodes::OBSOLETE, "start.warning.launcher_is_old"},
      {"21 passes", {{"A", "B", R"(,"minimumLauncherVersion":"21")"}, {"B", "", R"(,"minimumLauncherVersion":21)"}},
       "A", std::nullopt, ""},
      {"unknown version", {{"A", "", ""}}, "Z", MethodErrorCodes::VERSION_INFO_MISSING,
       "start.warning.unknown_version"},
      {"unknown parent", {{"A", "B", ""}}, "A", MethodErrorCodes::VERSION_INFO_MISSING,
       "start.warning.unknown_parent"},
  };
  for (const ResolveRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's name also names its work directory, so a row does not find the files that another
    // one installed.
    auto manager = startWith(row.name, row.chain);
    const auto merged = manager->resolveInheritedVersion(row.id);
    // Asserted, because the lines below read the error, which is there only when the merge failed.
    ASSERT_EQ(merged.ok(), !row.code.has_value());
    if (row.code) {
      EXPECT_EQ(merged.error->errorCode, *row.code);
      EXPECT_EQ(merged.error->errorMessage, row.message);
    }
  }
  // The log is looked at once after the loop, so these lines may come from any row. The last one
  // can only come from the unknown parent row, the one chain where B is named but not installed.
  EXPECT_TRUE(reported("Circular version dependency found"));
  EXPECT_TRUE(logged("Circular version dependency: A while resolving A"));
  EXPECT_TRUE(logged("Version B inherited from version A does not exist while resolving A"));
}

// A names B and B names A, so following parents without remembering the visited ones would go
// round for good.
TEST_F(InheritanceTest, FetchParentVersionsEndsOnACycle) {
  auto manager = startWith("cycle", {{"A", "B", ""}, {"B", "A", ""}});
  auto walk = std::async(std::launch::async, [&] {
    return manager->fetchParentVersions(record(versions(), "A"));
  });
  // A hang guard, not a speed target: the walk must end at all.
  ASSERT_EQ(walk.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto error = walk.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCode, MethodErrorCodes::CIRCULAR_DEPENDENCY);
  EXPECT_EQ(error->errorMessage, "start.warning.circular_dependency");
  // Both versions of the cycle are installed, so it has to be found without asking the service.
  EXPECT_TRUE(service_->journal().empty());

  auto chainManager = startWith("chain", {{"A", "B", ""}, {"B", "", ""}});
  // The result is an optional error: empty means that the walk reached B, which has no parent, and
  // ended well.
  EXPECT_FALSE(chainManager->fetchParentVersions(record(versions(), "A")));
}

struct IdRow {
  const char* name;
  std::string type;
  std::optional<std::string> lastVersionId;
  std::optional<std::string> resolved;  // empty: NO_SUCH_VERSION with `message`
  const char* message;
};

// A type starting with "latest-" is resolved by the rest of its name and ignores the version id.
// For "custom" the id counts; it may itself be such an alias, and without one the latest release,
// r1, is taken.
TEST_F(InheritanceTest, ResolveVersionId) {
  const path work = freshWorkDir("ids");
  install(work, "r1", versionText("r1", "release"));
  install(work, "s1", versionText("s1", "snapshot"));
  install(work, "x", versionText("x", ""));  // latest of the empty type
  auto manager = start(work, false);
  const IdRow rows[] = {
      {"custom with a known version", "custom", "s1", "s1", ""},
      {"latest-snapshot ignores lastVersionId", "latest-snapshot", "r1", "s1", ""},
      {"custom without lastVersionId", "custom", std::nullopt, "r1", ""},
      {"lastVersionId latest-snapshot", "custom", "latest-snapshot", "s1", ""},
      {"the empty type", "latest-", std::nullopt, "x", ""},
      {"unknown latest type", "latest-old_alpha", std::nullopt, std::nullopt, "Invalid version type"},
      {"unknown version", "custom", "9.9", std::nullopt, "No such version"},
      {"unsafe version", "custom", "../r1", std::nullopt, "No such version"},
  };
  for (const IdRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto id = manager->resolveVersionID(row.type, row.lastVersionId);
    // The row's expectation decides between value and error here, so each branch reads only the
    // one that exists.
    ASSERT_EQ(id.ok(), row.resolved.has_value());
    if (row.resolved) {
      EXPECT_EQ(*id.value, *row.resolved);
    } else {
      // An unknown type, an unknown version and an id with a path in it share this code; the
      // message tells the first from the other two.
      EXPECT_EQ(id.error->errorCode, MethodErrorCodes::NO_SUCH_VERSION);
      EXPECT_EQ(id.error->errorMessage, row.message);
    }
  }
  // A missing version id appears in the log as NULL.
  EXPECT_TRUE(logged("resolveVersionID: Resolved custom:NULL to r1"));
  EXPECT_TRUE(logged("resolveVersionID: Failed to find version 9.9 while resolving custom:9.9"));
}

}  // namespace

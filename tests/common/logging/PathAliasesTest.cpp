#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/src/logging/PathAliases.h"

using varnok::filesystem::path;

namespace {

struct AliasCase {
  const char* name;
  const char* input;
  const char* shown;
};

class PathAliasesTest : public ::testing::TestWithParam<AliasCase> {
 protected:
  void SetUp() override {
    PathAliases::instance().setAlias(path("/home/user1"), "%USERPROFILE%");
    PathAliases::instance().setAlias(path("/home/user1/games/quillmere"), "%GAME%");
  }
  void TearDown() override { PathAliases::instance().clearForTesting(); }
};

TEST_P(PathAliasesTest, ShowsThePathForLogs) {
  EXPECT_EQ(PathAliases::instance().apply(path(GetParam().input)), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Paths,
    PathAliasesTest,
    ::testing::Values(AliasCase{"InsidePrefix", "/home/user1/Documents/notes.txt",
                                "%USERPROFILE%/Documents/notes.txt"},
                      AliasCase{"EqualToPrefix", "/home/user1", "%USERPROFILE%"},
                      AliasCase{"LongerPrefixWins", "/home/user1/games/quillmere/logs/latest.log",
                                "%GAME%/logs/latest.log"},
                      AliasCase{"OtherLetterCase", "/home/User1/Documents/notes.txt",
                                "/.../notes.txt"},
                      AliasCase{"PartialComponent", "/home/user10/x", "/.../x"},
                      AliasCase{"NoAlias", "/srv/data/launcher_log.txt", "/.../launcher_log.txt"},
                      // A relative path is not inside the home directory even when its names match.
                      AliasCase{"RelativeWithSameNames", "home/user1/x", "/.../x"},
                      AliasCase{"RootAlone", "/", "/"},
                      AliasCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A home directory that is empty (HOME unset) or "/" would lead every path: such prefixes are
// never registered, so "launcher_log.txt" does not come out as "%USERPROFILE%auncher_log.txt".
TEST(PathAliasesPrefixTest, AnEmptyOrRootOrRelativePrefixIsNeverRegistered) {
  for (const char* prefix : {"", "/", "relative/home"}) {
    PathAliases::instance().setAlias(path(prefix), "%USERPROFILE%");
  }
  EXPECT_EQ(PathAliases::instance().apply(path("launcher_log.txt")), "/.../launcher_log.txt");
  EXPECT_EQ(PathAliases::instance().apply(path("/srv/x")), "/.../x");
  EXPECT_EQ(PathAliases::instance().apply(path("relative/home/x")), "/.../x");
  PathAliases::instance().clearForTesting();
}

TEST(PathAliasesStreamTest, StreamInsertionWritesTheAliasedTextAndNothingForEmpty) {
  PathAliases::instance().setAlias(path("/home/user1"), "%USERPROFILE%");
  std::ostringstream out;
  out << "[" << path() << "][" << path("/home/user1/a") << "]";
  EXPECT_EQ(out.str(), "[][%USERPROFILE%/a]");
  PathAliases::instance().setAlias(path("/home/user1"), "~");  // replaces the alias
  EXPECT_EQ(PathAliases::instance().apply(path("/home/user1/a")), "~/a");
  PathAliases::instance().clearForTesting();
}

}  // namespace

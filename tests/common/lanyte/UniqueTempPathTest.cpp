/*
 * Checks how uniqueTempPath joins a pattern below the directory named by TMPDIR and fills in its
 * percent signs. The fixture points TMPDIR at a fixed directory before each test and puts the
 * former value back afterwards, so whole paths can be compared. The tests look at the returned
 * paths only and create nothing themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/lanyte/UniqueTempPath.h"

namespace {

using varnok::filesystem::path;

class UniqueTempPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", "/tmp/quill-unique", 1);
  }
  void TearDown() override {
    // An unset TMPDIR and an empty one both arrive here as an empty string, and both end up unset.
    if (previous_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", previous_.c_str(), 1);
  }

  varnok::filesystem::posix_filesystem fs_;
  std::string previous_;
};

TEST_F(UniqueTempPathTest, PatternWithoutPercentIsJoinedUnchanged) {
  EXPECT_EQ(uniqueTempPath(fs_, path("runs/plain")), path("/tmp/quill-unique/runs/plain"));
  EXPECT_EQ(uniqueTempPath(fs_, path()), path("/tmp/quill-unique"));
}

TEST_F(UniqueTempPathTest, EachPercentBecomesOneLowerCaseDigit) {
  const path made = uniqueTempPath(fs_, path("%%%%-%%%%-%%%%-%%%%"));
  EXPECT_EQ(made.parent_path(), path("/tmp/quill-unique"));
  EXPECT_TRUE(std::regex_match(made.filename(),
                               std::regex("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}")))
      << made.filename();
}

TEST_F(UniqueTempPathTest, TwoComponentsEachWithOnePercent) {
  const path made = uniqueTempPath(fs_, path("a%/b%"));
  // The components are tmp, quill-unique, a? and b?: the root is not counted, so the pattern
  // starts at index 2.
  ASSERT_EQ(made.components().size(), 4u);
  EXPECT_TRUE(std::regex_match(made.components()[2], std::regex("a[0-9a-f]")));
  EXPECT_TRUE(std::regex_match(made.components()[3], std::regex("b[0-9a-f]")));
}

TEST_F(UniqueTempPathTest, RootOfThePatternIsNotUsed) {
  EXPECT_EQ(uniqueTempPath(fs_, path("/x")), path("/tmp/quill-unique/x"));
}

TEST_F(UniqueTempPathTest, CallsDrawDifferentNames) {
  const path pattern("%%%%-%%%%-%%%%-%%%%");
  EXPECT_NE(uniqueTempPath(fs_, pattern), uniqueTempPath(fs_, pattern));
}

}  // namespace

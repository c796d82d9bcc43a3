/*
 * Checks that SaveFile replaces a file whole or not at all. Written bytes gather in a temporary
 * beside the target and take the target's name at commit. A refused target, a failed write or
 * commit, an abort or plain destruction must leave the old content and no temporary behind. Tests
 * of failing steps arm one fault with inject first and then give SaveFile the faulty_ filesystem
 * in place of real_.
 */
#include <gmock/gmock.h>

#include "launcher/core/utils/SaveFile.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace varnok::filesystem {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

class SaveFileTest : public PersistenceTestBase {
 protected:
  // This initializer runs before SetUp, so dir_ must already have its value once the base class is
  // constructed.
  path target_ = dir_ / "cache.bin";
};

TEST_F(SaveFileTest, CommitReplacesTheTarget) {
  writeText(target_, "old");
  SaveFile file(real_, target_, true);
  ASSERT_EQ(file.state(), SaveFile::open);
  EXPECT_EQ(file.temporary().parent_path(), dir_);
  EXPECT_THAT(file.temporary().filename(), MatchesRegex("cache\\.bin\\.[0-9a-f]{8}\\.tmp"));
  EXPECT_EQ(mode(file.temporary()), 0600u);
  ASSERT_TRUE(file.write("new", 3));
  // The new bytes sit in the temporary until commit, so a reader of the target still gets the old
  // text here.
  EXPECT_EQ(readText(target_), "old");
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(file.state(), SaveFile::committed);
  EXPECT_EQ(readText(target_), "new");
  EXPECT_THAT(list(dir_), ElementsAre("cache.bin"));
  EXPECT_FALSE(file.write("x", 1));
}

TEST_F(SaveFileTest, DestroyedWithoutCommitLeavesTargetAndRemovesTemporary) {
  writeText(target_, "old");
  {
    // The inner block ends the object's life before the checks, so they see what its destructor
    // left.
    SaveFile file(real_, target_, true);
    ASSERT_TRUE(file.write("new", 3));
  }
  EXPECT_EQ(readText(target_), "old");
  EXPECT_THAT(list(dir_), ElementsAre("cache.bin"));
}

struct RefusedTarget {
  const char* name;
  // A function rather than a path, because dir_ belongs to each test object and is not known when
  // the parameters are listed.
  path (*target)(const path& dir);
  SaveFile::State state;
  std::errc error;
};

class SaveFileRefusalTest : public SaveFileTest,
                            public ::testing::WithParamInterface<RefusedTarget> {
 protected:
  void SetUp() override {
    SaveFileTest::SetUp();
    std::error_code ec;
    // Serves as the target of the TargetIsDirectory case and is the one entry that each case
    // expects to find at the end.
    real_.create_directory(dir_ / "sub", ec);
  }
};

TEST_P(SaveFileRefusalTest, OpensNothing) {
  const path target = GetParam().target(dir_);
  SaveFile file(real_, target, true);
  EXPECT_EQ(file.state(), GetParam().state);
  EXPECT_EQ(file.error(), GetParam().error);
  EXPECT_FALSE(file.write("x", 1));
  EXPECT_FALSE(file.commit());
  std::error_code ec;
  // With no temporary opened there is nothing to remove, and abort counts that as success.
  EXPECT_TRUE(file.abort(ec));
  EXPECT_THAT(list(dir_), ElementsAre("sub"));
}

INSTANTIATE_TEST_SUITE_P(
    Targets,
    SaveFileRefusalTest,
    ::testing::Values(RefusedTarget{"NoComponents", [](const path&) { return path("/"); },
                                    SaveFile::no_target, std::errc::no_such_file_or_directory},
                      RefusedTarget{"MissingParent",
                                    [](const path& d) { return d / "missing/cache.bin"; },
                                    SaveFile::parent_not_directory, std::errc::not_a_directory},
                      RefusedTarget{"TargetIsDirectory", [](const path& d) { return d / "sub"; },
                                    SaveFile::target_not_file, std::errc::is_a_directory}),
    [](const auto& info) { return std::string(info.param.name); });

class SaveFileFaultTest : public SaveFileTest {
 protected:
  void SetUp() override {
    SaveFileTest::SetUp();
    writeText(target_, "old");
  }
};

TEST_F(SaveFileFaultTest, WriteFailureRemovesTheTemporary) {
  inject(fs_operation::write, std::errc::no_space_on_device);
  SaveFile file(faulty_, target_, true);
  // The object is still alive during the checks below, so the failing write itself must remove the
  // temporary, not the destructor.
  EXPECT_FALSE(file.write("new", 3));
  EXPECT_EQ(file.state(), SaveFile::write_failed);
  EXPECT_EQ(file.error(), std::errc::no_space_on_device);
  EXPECT_THAT(list(dir_), ElementsAre("cache.bin"));
}

// Buffered data that cannot reach the disk, or a refused rename, must not replace the target.
class SaveFileCommitFailureTest : public SaveFileFaultTest,
                                  public ::testing::WithParamInterface<fs_operation> {};

TEST_P(SaveFileCommitFailureTest, KeepsTheTarget) {
  inject(GetParam(), std::errc::no_space_on_device);
  SaveFile file(faulty_, target_, true);
  // Must succeed with either fault armed, so that the failure is met in commit.
  ASSERT_TRUE(file.write("new", 3));
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(file.state(), SaveFile::commit_failed);
  EXPECT_EQ(file.error(), std::errc::no_space_on_device);
  EXPECT_EQ(readText(target_), "old");
  EXPECT_THAT(list(dir_), ElementsAre("cache.bin"));
}

INSTANTIATE_TEST_SUITE_P(Steps,
                         SaveFileCommitFailureTest,
                         ::testing::Values(fs_operation::flush_file, fs_operation::rename));

TEST_F(SaveFileFaultTest, AbortRemovesTheTemporary) {
  SaveFile file(real_, target_, true);
  ASSERT_TRUE(file.write("new", 3));
  std::error_code ec;
  EXPECT_TRUE(file.abort(ec));
  EXPECT_THAT(list(dir_), ElementsAre("cache.bin"));
}

}  // namespace
}  // namespace varnok::filesystem

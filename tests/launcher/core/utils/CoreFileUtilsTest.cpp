/*
 * Checks the helpers that read, replace and set aside whole state files, plain or sealed, and the
 * readFile and writeFile calls that log their failures. A typical test puts state.json in place,
 * calls a helper, then compares content, mode and directory listing, where a leftover temporary
 * file would show as an extra name. Calls go through real_ when the file system should behave and
 * through faulty_ when a step must fail, so inject() has to come before the call. Output strings
 * filled beforehand show whether a failed read left them alone.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "common/src/utils/SentryAPI.h"
#include "launcher/core/utils/CoreFileUtils.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace varnok::filesystem {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Also serves the writeFile case below, where a bool has to become an error code; any code that is
// not zero would do there.
const std::error_code kDiskFull = std::make_error_code(std::errc::no_space_on_device);

class CoreFileUtilsTest : public PersistenceTestBase {
 protected:
  path file_ = dir_ / "state.json";
};

TEST_F(CoreFileUtilsTest, ReadWholeFileOfMissingFileIsGenericNotFound) {
  // Filled beforehand, so that a read that clears or partly fills the string before failing would
  // show.
  std::string out = "unchanged";
  const std::error_code ec = readWholeFile(real_, file_, out);
  // Two error_code objects are equal only if value and category both match, so ENOENT in another
  // category fails here. A comparison with std::errc would go by equivalence and miss that.
  EXPECT_EQ(ec, std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(out, "unchanged");
}

TEST_F(CoreFileUtilsTest, WholeFileRoundTripIsPrivateAndLeavesNoTemporary) {
  // These 26 characters are twice the length of the new data, so a write that overwrote in place
  // without truncating would leave a tail behind.
  writeText(file_, "old content that is longer");
  // The length is given because the constructor without it stops at the null byte and would keep 6
  // of the 13 bytes. The line ending at the end would show any text-mode translation.
  const std::string data("binary\0data\r\n", 13);
  // An error_code converts to true when it holds an error, so ASSERT_FALSE here demands success.
  ASSERT_FALSE(writeWholeFile(real_, file_, data));
  std::string out;
  ASSERT_FALSE(readWholeFile(real_, file_, out));
  EXPECT_EQ(out, data);
  EXPECT_EQ(mode(file_), 0600u);
  EXPECT_THAT(list(dir_), ElementsAre("state.json"));
}

// Rewriting what a file holds already would cost two syncs and change nothing: the file stays
// (the same inode). Other content, or the same content in a file others may read, replaces it.
TEST_F(CoreFileUtilsTest, AFileThatHoldsTheContentAlreadyIsNotReplaced) {
  // The inode number tells a replaced file from an untouched one. The old file still exists while
  // its replacement is created beside it, so the two cannot share a number.
  const auto inode = [this] {
    struct stat info {};
    EXPECT_EQ(::stat(file_.string().c_str(), &info), 0);
    return info.st_ino;
  };
  // Gives the three ways of writing one signature, so that the same steps run over each.
  struct Case {
    const char* what;
    std::function<std::error_code(std::string_view)> write;
  };
  const Case cases[] = {
      {"plain", [this](std::string_view data) { return writeWholeFile(real_, file_, data); }},
      {"sealed",
       [this](std::string_view data) { return writeWholeFileProtected(real_, file_, data); }},
      {"through writeFile", [this](std::string_view data) {
         // writeFile reports only success or failure, so a false becomes an arbitrary error code
         // to fit the signature.
         return writeFile(data, real_, file_) ? std::error_code() : kDiskFull;
       }}};
  for (const Case& c : cases) {
    // From the second case on, the file still holds what the previous case wrote. This write sets
    // the starting point, and the inode is taken only after it.
    ASSERT_FALSE(c.write("same")) << c.what;
    const ino_t first = inode();
    ASSERT_FALSE(c.write("same")) << c.what;
    EXPECT_EQ(inode(), first) << c.what;
    ASSERT_FALSE(c.write("other")) << c.what;
    EXPECT_NE(inode(), first) << c.what;
    const ino_t second = inode();
    // Content now matches and only the mode differs, so a new inode after the next write can come
    // from the mode alone.
    ASSERT_EQ(::chmod(file_.string().c_str(), 0644), 0);
    ASSERT_FALSE(c.write("other")) << c.what;
    EXPECT_NE(inode(), second) << c.what;
    EXPECT_EQ(mode(file_), 0600u) << c.what;
    EXPECT_THAT(list(dir_), ElementsAre("state.json")) << c.what;
  }
}

// A full disk can show at any step; the old content must survive each, with no stray file.
class WriteFailureTest : public CoreFileUtilsTest,
                         public ::testing::WithParamInterface<fs_operation> {};

// When the rename is the failing step, the temporary file already holds the complete new text, so
// the listing also proves that it is removed.
TEST_P(WriteFailureTest, KeepsTheOldFile) {
  writeText(file_, "old");
  inject(GetParam(), std::errc::no_space_on_device);
  EXPECT_EQ(writeWholeFile(faulty_, file_, "new"), kDiskFull);
  EXPECT_EQ(readText(file_), "old");
  EXPECT_THAT(list(dir_), ElementsAre("state.json"));
}

// Each value becomes a test of its own, in the order in which a replacement goes through the
// steps. A step added to the write path belongs here too.
INSTANTIATE_TEST_SUITE_P(Steps,
                         WriteFailureTest,
                         ::testing::Values(fs_operation::create_temporary_file_beside,
                                           fs_operation::write,
                                           fs_operation::flush_file,
                                           fs_operation::rename));

// A user who made the state file a link to a shared copy keeps the link.
TEST_F(CoreFileUtilsTest, WriteThroughALinkReplacesTheLinkedFile) {
  const path shared = path(root_) / "shared.json";
  writeText(shared, "old");
  ASSERT_EQ(symlink(shared.string().c_str(), file_.string().c_str()), 0);
  ASSERT_FALSE(writeWholeFile(real_, file_, "new"));
  std::error_code ec;
  // symlink_status looks at the link itself instead of following it. A rename onto the link's own
  // path would leave a regular file here and the shared copy unchanged.
  EXPECT_EQ(real_.symlink_status(file_, ec).type, file_type::symlink);
  EXPECT_EQ(readText(shared), "new");
}

TEST_F(CoreFileUtilsTest, ProtectedRoundTrip) {
  ASSERT_FALSE(writeWholeFileProtected(real_, file_, "refresh-token"));
  // The round trip alone would also pass if the text were stored in the clear, so the bytes on
  // disk are searched for it.
  EXPECT_EQ(readText(file_).find("refresh-token"), std::string::npos);
  std::string out;
  ASSERT_FALSE(readWholeFileProtected(real_, file_, out));
  EXPECT_EQ(out, "refresh-token");
}

TEST_F(CoreFileUtilsTest, TamperedProtectedFileFailsAndLeavesOutputUnchanged) {
  ASSERT_FALSE(writeWholeFileProtected(real_, file_, "refresh-token"));
  std::string sealed = readText(file_);
  // Flipping one bit is certain to change the byte, whatever it was, and keeps the length, so the
  // damage can't be noticed by size.
  sealed[sealed.size() / 2] ^= 0x20;
  writeText(file_, sealed);
  std::string out = "unchanged";
  EXPECT_EQ(readWholeFileProtected(real_, file_, out), std::errc::bad_message);
  EXPECT_EQ(out, "unchanged");
}

TEST_F(CoreFileUtilsTest, ProtectedFileOfAnotherUserFailsAndLeavesOutputUnchanged) {
  ASSERT_FALSE(writeWholeFileProtected(real_, file_, "refresh-token"));
  // The sealing key lives under the data directory, so pointing this variable elsewhere makes the
  // same process look for another user's key. The result is the same error as for a tampered file.
  setenv("XDG_DATA_HOME", (root_ + "/another-user").c_str(), 1);
  std::string out = "unchanged";
  EXPECT_EQ(readWholeFileProtected(real_, file_, out), std::errc::bad_message);
  EXPECT_EQ(out, "unchanged");
}

TEST_F(CoreFileUtilsTest, FailedSealingWritesNothing) {
  // A regular file in the directory's place keeps the key from being stored. The test asks only
  // for some error, not a particular one, and for the old content to survive.
  writeText(path(home_.root().string()) / "data" / "quillmere-launcher",
            "a file where the key directory belongs");
  writeText(file_, "old");
  EXPECT_TRUE(writeWholeFileProtected(real_, file_, "secret"));
  EXPECT_EQ(readText(file_), "old");
}

TEST_F(CoreFileUtilsTest, KeepAsideRenamesToAFreshName) {
  writeText(file_, "first");
  std::error_code ec;
  const path first = keepAside(real_, file_, ec);
  ASSERT_FALSE(ec);
  writeText(file_, "second");
  // Both calls usually fall within one second and get the same time stamp, so the second name
  // needs something more, such as the -1 suffix, or it would overwrite the first file.
  const path second = keepAside(real_, file_, ec);
  ASSERT_FALSE(ec);
  EXPECT_THAT(first.filename(), MatchesRegex(R"(state\.json\.bad-[0-9]{8}T[0-9]{6}Z(-1)?)"));
  EXPECT_NE(first, second);
  EXPECT_EQ(readText(first), "first");
  EXPECT_EQ(readText(second), "second");
  // The file is moved, not copied, which leaves its name free for the next write.
  EXPECT_FALSE(exists(file_));
}

TEST_F(CoreFileUtilsTest, KeepAsideOfMissingFileFails) {
  std::error_code ec;
  EXPECT_TRUE(keepAside(real_, file_, ec).empty());
  EXPECT_TRUE(ec);
}

// An editor may put a byte-order mark in front of a state file; the document is the same.
TEST_F(CoreFileUtilsTest, AByteOrderMarkIsNotPartOfTheText) {
  // A hex escape takes in every hex digit that follows it, so the character after the mark must
  // not be one; the brace and the quote are not.
  writeText(file_, "\xEF\xBB\xBF{\"a\": 1}");
  EXPECT_EQ(readFile(real_, file_), "{\"a\": 1}");
  writeText(file_, "{\"a\": \"\xEF\xBB\xBF\"}");
  EXPECT_EQ(readFile(real_, file_), "{\"a\": \"\xEF\xBB\xBF\"}") << "only a leading mark goes";
}

// A file larger than any state file is refused rather than taken into memory.
TEST_F(CoreFileUtilsTest, AFileTooLargeToReadIsAnError) {
  writeText(file_, "");
  // Extending the file with truncate gives it a size one byte over the limit without writing that
  // much data. The file has to exist first, hence the empty write.
  ASSERT_EQ(truncate(file_.string().c_str(),
                     static_cast<off_t>(varnok::filesystem::kMaxWholeFileBytes + 1)),
            0);
  std::string out = "kept";
  EXPECT_EQ(varnok::filesystem::readWholeFile(real_, file_, out), std::errc::file_too_large);
  EXPECT_EQ(out, "kept");
  EXPECT_FALSE(readFile(real_, file_));
}

TEST_F(CoreFileUtilsTest, ReadFileOfMissingFileLogsOnly) {
  EXPECT_FALSE(readFile(real_, file_));
  EXPECT_TRUE(logged("] File /.../state.json doesn't exist. Not loading."));
  // A missing file is an ordinary state, as on a first start, so it leaves a log line but no
  // breadcrumb.
  EXPECT_TRUE(breadcrumbs().empty());
}

TEST_F(CoreFileUtilsTest, ReadFileOfDirectoryIsAnErrorBreadcrumb) {
  EXPECT_FALSE(readFile(real_, dir_));
  EXPECT_TRUE(crumbed("[Error: "));
  EXPECT_TRUE(crumbed(" is not a regular file. Not loading."));
}

TEST_F(CoreFileUtilsTest, ReadFileThatCannotBeClosedStillGivesTheText) {
  writeText(file_, "text");
  // By the time the close fails the whole text is in memory, so this is a warning and the text is
  // still returned, unlike a failed read.
  inject(fs_operation::close_file, std::errc::io_error);
  EXPECT_EQ(readFile(faulty_, file_), "text");
  EXPECT_TRUE(crumbed("[Warning: "));
  EXPECT_TRUE(crumbed("But we got the data out of it, so continuing to load."));
}

TEST_F(CoreFileUtilsTest, ReadFileThatCannotBeReadGivesNothing) {
  writeText(file_, "text");
  inject(fs_operation::read, std::errc::io_error);
  EXPECT_FALSE(readFile(faulty_, file_));
  EXPECT_TRUE(crumbed(". Not Loading."));
}

TEST_F(CoreFileUtilsTest, ReadFileOpenFailureKeepsTheMissingBlank) {
  writeText(file_, "text");
  inject(fs_operation::open_file, std::errc::permission_denied);
  EXPECT_FALSE(readFile(faulty_, file_));
  EXPECT_TRUE(crumbed("Couldn't open /.../state.jsonfor reading. Error message: "));
}

TEST_F(CoreFileUtilsTest, WriteFileReplacesTheFile) {
  writeText(file_, "old");
  EXPECT_TRUE(writeFile("new", real_, file_));
  EXPECT_EQ(readText(file_), "new");
}

// A failed close means the data may not be on the disk: that is a failed save.
TEST_F(CoreFileUtilsTest, WriteFileWhoseFlushFailsFailsAndKeepsTheOldFile) {
  writeText(file_, "old");
  inject(fs_operation::flush_file, std::errc::no_space_on_device);
  EXPECT_FALSE(writeFile("new", faulty_, file_));
  EXPECT_EQ(readText(file_), "old");
  EXPECT_TRUE(crumbed("Unable to close file /.../state.json. Error message: "));
  // Unlike readFile, which goes on after a failed close, a write must not carry on, as nothing
  // proves that the data was stored.
  EXPECT_FALSE(crumbed("continuing to save"));
}

TEST_F(CoreFileUtilsTest, WriteFileWriteFailureIsAnErrorBreadcrumbInFileCategory) {
  inject(fs_operation::write, std::errc::no_space_on_device);
  EXPECT_FALSE(writeFile("new", faulty_, file_));
  const Json::Value crumb =
      SentryAPI::instance()->eventRecordForTesting()["breadcrumbs"]["values"][0];
  EXPECT_EQ(crumb["category"].asString(), "file");
  EXPECT_EQ(crumb["level"].asString(), "error");
  EXPECT_NE(crumb["message"].asString().find("Couldn't write /.../state.json. Error message: "),
            std::string::npos);
  // There was no file beforehand, so a failed first write must not leave an empty or partial one.
  EXPECT_FALSE(exists(file_));
}

}  // namespace
}  // namespace varnok::filesystem

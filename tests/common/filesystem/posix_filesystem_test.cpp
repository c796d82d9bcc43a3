/*
 * Runs the Linux filesystem calls against real files, directories, links and FIFOs in the tree
 * that TempTreeTest provides. In that tree at() gives a path for the calls under test and native()
 * the text for direct system calls, which prepare a state or check it independently. Failures are
 * expected as a return value (false, null, an empty path or the largest size_t) together with an
 * error code, so the tests check both, and read the code before the next call overwrites it.
 * Permission checks run through runUnprivileged(), because root is not held back by mode bits.
 */
#include "common/src/filesystem/posix_filesystem.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <string>
#include <vector>

#include "tests/common/filesystem/temp_tree.h"
#include "tests/support/filesystem/unprivileged_child.h"

namespace varnok::filesystem {
namespace {

using ::testing::UnorderedElementsAre;

class PosixFilesystemTest : public TempTreeTest {};

// One entry of the tree and how it must be seen with links followed, by status(), and not
// followed, by symlink_status().
struct StatusCase {
  const char* name;
  std::string relative;
  // Goes with unfollowed, not with followed: it is false just where unfollowed is not_found.
  bool exists;
  file_type followed;
  file_type unfollowed;
};

// Takes its parameter through WithParamInterface because TestWithParam would bring in a second
// testing::Test base beside the fixture's.
class PosixStatusTest : public PosixFilesystemTest,
                        public ::testing::WithParamInterface<StatusCase> {
 protected:
  // An override replaces the fixture's SetUp, so that one is called by hand, and before any entry
  // is made.
  void SetUp() override {
    PosixFilesystemTest::SetUp();
    makeFile("file");
    makeDirectory("dir");
    // The first argument is the text stored in the link, the second the link's place. Nothing is
    // ever created at "gone", while "dir" is a relative target, resolved from the link's own
    // directory.
    makeLink(native("gone"), "dangling");
    makeLink("dir", "dirlink");
    ASSERT_EQ(::mkfifo(native("fifo").c_str(), 0600), 0);
  }
};

TEST_P(PosixStatusTest, ReportsTheKindWithoutAnErrorForMissingPaths) {
  const StatusCase& c = GetParam();
  // Begins with an error so that the first call has to clear it: a missing path is an answer, not
  // a failure.
  std::error_code ec = std::make_error_code(std::errc::io_error);
  EXPECT_EQ(fs_.exists(at(c.relative), ec), c.exists);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(fs_.status(at(c.relative), ec).type, c.followed);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(fs_.symlink_status(at(c.relative), ec).type, c.unfollowed);
  EXPECT_FALSE(ec) << ec.message();
}

// For "file/x" the kernel reports ENOTDIR and not ENOENT, and both must count as not found. The
// FIFO is none of the named kinds and must come back as unknown without an error.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PosixStatusTest,
    ::testing::Values(
        StatusCase{"Missing", "missing", false, file_type::not_found, file_type::not_found},
        StatusCase{"InMissingDirectory", "missing/x", false, file_type::not_found,
                   file_type::not_found},
        StatusCase{"ThroughAFile", "file/x", false, file_type::not_found, file_type::not_found},
        StatusCase{"Regular", "file", true, file_type::regular, file_type::regular},
        StatusCase{"Directory", "dir", true, file_type::directory, file_type::directory},
        // Something is there (the link), but nothing behind it.
        StatusCase{"DanglingLink", "dangling", true, file_type::not_found, file_type::symlink},
        StatusCase{"DirectoryLink", "dirlink", true, file_type::directory, file_type::symlink},
        StatusCase{"Fifo", "fifo", true, file_type::unknown, file_type::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixFilesystemTest, AccessDeniedIsAnErrorNotAMissingFile) {
  makeDirectory("locked");
  makeFile("locked/x");
  // Without search permission on the directory, looking up anything in it fails with EACCES, even
  // though the file is there.
  ASSERT_EQ(::chmod(native("locked").c_str(), 0), 0);
  const path inside = at("locked/x");
  // Each check returns its own number, so the value printed on a failure tells which one broke; 0
  // means that all held.
  const int result = runUnprivileged([&] {
    std::error_code ec;
    if (fs_.exists(inside, ec)) return 1;
    if (ec != std::errc::permission_denied) return 2;
    if (fs_.status(inside, ec).type != file_type::status_error) return 3;
    return ec == std::errc::permission_denied ? 0 : 4;
  });
  EXPECT_EQ(result, 0);
}

// Linux filesystems commonly limit one name to 255 bytes, so 300 fail in the kernel. Each call has
// to pass that error on. weakly_canonical() in particular must not take the name for one that is
// merely missing.
TEST_F(PosixFilesystemTest, OverLongNamesGiveAnErrorCode) {
  const path tooLong = at(std::string(300, 'n'));
  const std::errc expected = std::errc::filename_too_long;
  std::error_code ec;
  EXPECT_FALSE(fs_.exists(tooLong, ec));
  EXPECT_EQ(ec, expected);
  EXPECT_EQ(fs_.status(tooLong, ec).type, file_type::status_error);
  EXPECT_EQ(ec, expected);
  EXPECT_EQ(fs_.open_file(tooLong, "rb", ec), nullptr);
  EXPECT_EQ(ec, expected);
  EXPECT_EQ(fs_.open_file(tooLong, "wb", ec), nullptr);
  EXPECT_EQ(ec, expected);
  EXPECT_FALSE(fs_.create_directory(tooLong, ec));
  EXPECT_EQ(ec, expected);
  EXPECT_FALSE(fs_.create_directories(tooLong / "deeper", ec));
  EXPECT_EQ(ec, expected);
  EXPECT_FALSE(fs_.create_file_of_size(tooLong, 10, ec));
  EXPECT_EQ(ec, expected);
  EXPECT_TRUE(fs_.weakly_canonical(tooLong, ec).empty());
  EXPECT_EQ(ec, expected);
}

// Opening a FIFO normally waits for a process at the other end. There is none here, so a call that
// waited would hang the test instead of failing it.
TEST_F(PosixFilesystemTest, AFifoWhereAFileIsExpectedIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(native("fifo").c_str(), 0600), 0);
  std::error_code ec;
  // On Linux a FIFO opened for reading and writing does not wait, so "r+" would succeed unless the
  // kind of the file is checked as well.
  for (const char* mode : {"rb", "r", "wb", "a", "r+"}) {
    EXPECT_EQ(fs_.open_file(at("fifo"), mode, ec), nullptr) << mode;
    EXPECT_TRUE(ec) << mode;
  }
  EXPECT_FALSE(fs_.create_file_of_size(at("fifo"), 16, ec));
  EXPECT_TRUE(ec);
  EXPECT_FALSE(fs_.copy_file(at("fifo"), at("copy"), false, ec));
  EXPECT_TRUE(ec);
  // The source has to be refused before the target is created, or an empty copy would be left
  // behind.
  EXPECT_FALSE(present("copy"));
}

// On Linux a directory can be opened for reading and fails only at the first read, so the error
// must be raised at the open already.
TEST_F(PosixFilesystemTest, OpeningADirectoryAsAFileFails) {
  makeDirectory("dir");
  std::error_code ec;
  EXPECT_EQ(fs_.open_file(at("dir"), "rb", ec), nullptr);
  EXPECT_EQ(ec, std::errc::is_a_directory);
  // The failure value is the largest size_t and not 0, which would look like an empty file.
  EXPECT_EQ(fs_.file_size(at("dir"), ec), static_cast<std::size_t>(-1));
  EXPECT_EQ(ec, std::errc::is_a_directory);
}

// A Linux file name may hold any byte except the slash and NUL. Such a name must come back from
// the listing byte for byte, or the copy and the removal would look for another file.
TEST_F(PosixFilesystemTest, NamesThatAreNotUtf8AreListedCopiedAndRemoved) {
  const std::string name = "\xff\xfe-\xc0\xaf.bin";
  makeDirectory("dir");
  std::error_code ec;
  file_handle file = fs_.open_file(at("dir") / name, "wb", ec);
  ASSERT_NE(file, nullptr) << ec.message();
  ASSERT_TRUE(fs_.write(file, "data", 4, ec));
  // Closed before the copy, since written bytes may sit in the stream's buffer until then.
  ASSERT_TRUE(fs_.close_file(file, ec));

  // The listing is read until next() returns false. The end and an error both stop the loop, so ec
  // is checked afterwards to tell them apart.
  auto listing = fs_.open_directory(at("dir"), ec);
  ASSERT_FALSE(ec);
  std::vector<std::string> names;
  std::string entry;
  while (listing->next(ec, entry)) names.push_back(entry);
  EXPECT_FALSE(ec);
  EXPECT_THAT(names, UnorderedElementsAre(name));
  // The wide form replaces the bad bytes, so it is good for display but cannot be used to find the
  // file again.
  EXPECT_FALSE((at("dir") / name).wstring().empty());

  EXPECT_TRUE(fs_.copy_file(at("dir") / name, at("dir") / (name + "2"), false, ec))
      << ec.message();
  EXPECT_EQ(contentOf("dir/" + name + "2"), "data");
  EXPECT_TRUE(fs_.remove_all(at("dir"), ec)) << ec.message();
  EXPECT_FALSE(present("dir"));
}

TEST_F(PosixFilesystemTest, AnEmbeddedNulByteIsRefusedInsteadOfCuttingThePath) {
  makeFile("a");
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold only "a". The 15 bytes are a, NUL, "/../../" and "victim".
  const path withNul = at(std::string("a\0/../../victim", 15));
  std::error_code ec;
  EXPECT_FALSE(fs_.exists(withNul, ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_FALSE(fs_.remove_file(withNul, ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  // Cut at the NUL, the path would name this file and remove_file() would have deleted it.
  EXPECT_TRUE(present("a"));
}

// An existing directory counts as success and clears the error, so callers need not check first. A
// file at that place is an error, and a missing parent is not created along the way.
TEST_F(PosixFilesystemTest, CreateDirectoryAcceptsAnExistingDirectoryButNotAFile) {
  makeDirectory("dir");
  makeFile("file");
  std::error_code ec = std::make_error_code(std::errc::io_error);
  EXPECT_TRUE(fs_.create_directory(at("dir"), ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs_.create_directory(at("file"), ec));
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_FALSE(fs_.create_directory(at("missing/child"), ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// Owner-only means 0700 for a directory, which needs the execute bit to be entered, and 0600 for a
// file.
TEST_F(PosixFilesystemTest, OwnerOnlyModesForDirectoriesAndFiles) {
  std::error_code ec;
  ASSERT_TRUE(fs_.create_directory(at("secret"), creation_mode::owner_only, ec));
  EXPECT_EQ(modeOf("secret"), 0700u);

  file_handle file = fs_.open_file(at("secret/new.bin"), "wb", creation_mode::owner_only, ec);
  ASSERT_NE(file, nullptr);
  fs_.close_file(file, ec);
  EXPECT_EQ(modeOf("secret/new.bin"), 0600u);

  // An existing file that is about to receive a secret is narrowed as well.
  makeFile("old.bin");
  // The mode passed to open() applies only when the file is created, so a file that starts at 0644
  // would keep its bits unless they are changed separately.
  ASSERT_EQ(::chmod(native("old.bin").c_str(), 0644), 0);
  file = fs_.open_file(at("old.bin"), "wb", creation_mode::owner_only, ec);
  ASSERT_NE(file, nullptr);
  fs_.close_file(file, ec);
  EXPECT_EQ(modeOf("old.bin"), 0600u);
}

TEST_F(PosixFilesystemTest, CreateFileOfSizeReservesTheBlocks) {
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  std::error_code ec;
  ASSERT_TRUE(fs_.create_file_of_size(at("reserved"), kSize, ec)) << ec.message();
  struct stat info {};
  // st_size is the length and st_blocks the space really allocated, counted in units of 512 bytes:
  // 4 MiB need 8192 of them.
  ASSERT_EQ(::stat(native("reserved").c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::size_t>(info.st_size), kSize);
  // A sparse file would have next to no blocks.
  EXPECT_GE(static_cast<std::size_t>(info.st_blocks) * 512, kSize);

  // A shrink gives back the blocks past the new size, and never lengthens (that would hold
  // nothing) nor goes through a link.
  ASSERT_TRUE(fs_.shrink_file(at("reserved"), kSize / 4, ec)) << ec.message();
  ASSERT_EQ(::stat(native("reserved").c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::size_t>(info.st_size), kSize / 4);
  EXPECT_GE(static_cast<std::size_t>(info.st_blocks) * 512, kSize / 4);
  // The upper bound proves that blocks were given back. One MiB needs 2048 units and the limit is
  // 4096, which leaves room for what the filesystem allocates on top.
  EXPECT_LT(static_cast<std::size_t>(info.st_blocks) * 512, kSize / 2);
  EXPECT_FALSE(fs_.shrink_file(at("reserved"), kSize, ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  // A refused call must leave the file as it was, so the size is read again after the attempt to
  // lengthen it and after the one through the link.
  EXPECT_EQ(fs_.file_size(at("reserved"), ec), kSize / 4);
  makeLink("reserved", "link");
  EXPECT_FALSE(fs_.shrink_file(at("link"), 1, ec));
  EXPECT_TRUE(ec);
  EXPECT_EQ(fs_.file_size(at("reserved"), ec), kSize / 4);

  // Truncates a larger file to the size asked for; size 0 leaves an empty file.
  ASSERT_TRUE(fs_.create_file_of_size(at("reserved"), 10, ec));
  EXPECT_EQ(fs_.file_size(at("reserved"), ec), 10u);
  ASSERT_TRUE(fs_.create_file_of_size(at("reserved"), 0, ec));
  EXPECT_EQ(fs_.file_size(at("reserved"), ec), 0u);
}

// For a path that does not exist, the answer comes from the nearest ancestor that does. This also
// holds below a regular file, where the lookup fails with ENOTDIR.
TEST_F(PosixFilesystemTest, SpaceOfAnExistingPathAndOfAMissingOne) {
  makeFile("file");
  std::error_code ec;
  // A directory not made yet, such as a download's target, is on its ancestor's volume.
  for (const char* place : {"", "file", "missing/deeper", "file/under-a-file"}) {
    const space_info info = fs_.space(at(place), ec);
    EXPECT_FALSE(ec) << place << ": " << ec.message();
    EXPECT_TRUE(info.valid) << place;
    EXPECT_GT(info.capacity, 0u);
    EXPECT_LE(info.free, info.capacity);
    // Available may be less than free because a filesystem can keep blocks back for root.
    EXPECT_LE(info.available, info.free);
  }
  // Going up from a relative path runs out of names before anything existing is found, so the
  // current directory has to answer.
  inTree([&] { EXPECT_TRUE(fs_.space(path("missing/deeper"), ec).valid) << ec.message(); });

  // An over-long name is a real error and must not be answered from its ancestor. The result is
  // then marked invalid and its capacity is zero.
  const space_info tooLong = fs_.space(at(std::string(300, 'n')), ec);
  EXPECT_EQ(ec, std::errc::filename_too_long);
  EXPECT_FALSE(tooLong.valid);
  EXPECT_EQ(tooLong.capacity, 0u);
}

// Asking whether a directory is writable must not change what is in it, not even when the user has
// a file under the very name a check might use.
TEST_F(PosixFilesystemTest, IsWritableOfADirectoryLeavesNoCheckFileAndSparesTheUsersOwn) {
  makeDirectory("dir");
  std::error_code ec;
  EXPECT_TRUE(fs_.is_writable(at("dir"), ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(present("dir/.is_writable_check"));

  makeFile("dir/.is_writable_check", "the user's own");
  EXPECT_TRUE(fs_.is_writable(at("dir"), ec));
  EXPECT_EQ(contentOf("dir/.is_writable_check"), "the user's own");
  std::error_code listError;
  auto listing = fs_.open_directory(at("dir"), listError);
  std::string name;
  std::vector<std::string> names;
  while (listing->next(listError, name)) names.push_back(name);
  // Listing the whole directory would also reveal a leftover under some other name.
  EXPECT_THAT(names, UnorderedElementsAre(".is_writable_check"));
}

TEST_F(PosixFilesystemTest, IsWritableHonoursPermissionsForAnUnprivilegedUser) {
  makeDirectory("readonly");
  makeFile("readonly-file");
  makeDirectory("writable");
  ASSERT_EQ(::chmod(native("readonly").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(native("readonly-file").c_str(), 0444), 0);
  // Makes sure that checks 3 and 5 have a directory the child may write to.
  ASSERT_TRUE(grantToUnprivileged(native("writable").c_str()));
  const path readonlyDirectory = at("readonly");
  const path readonlyFile = at("readonly-file");
  const path writable = at("writable");
  // A refusal must come with permission_denied and a success with a clear code. Checks 4 and 5 ask
  // about "new/deeper", where neither level exists, so the answer depends on the nearest existing
  // directory.
  const int result = runUnprivileged([&] {
    std::error_code ec;
    if (fs_.is_writable(readonlyDirectory, ec) || ec != std::errc::permission_denied) return 1;
    if (fs_.is_writable(readonlyFile, ec) || ec != std::errc::permission_denied) return 2;
    if (!fs_.is_writable(writable, ec) || ec) return 3;
    if (fs_.isWritableOrParentWritable(readonlyDirectory / "new" / "deeper", ec)) return 4;
    return fs_.isWritableOrParentWritable(writable / "new" / "deeper", ec) ? 0 : 5;
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(present("readonly/.is_writable_check"));
}

// Follows one stream from creation to a second close. The steps depend on each other, as each read
// continues where the last one stopped.
TEST_F(PosixFilesystemTest, StreamsReadWriteSeekAndSize) {
  std::error_code ec;
  file_handle file = fs_.open_file(at("stream"), "w+b", ec);
  ASSERT_NE(file, nullptr);
  // Close-on-exec keeps the descriptor from being inherited by programs that the process starts.
  EXPECT_TRUE(::fcntl(::fileno(file), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fs_.write(file, "0123456789", 10, ec));
  // Asked before the flush, so the ten bytes may still be in the stream's buffer and must be
  // counted all the same.
  EXPECT_EQ(fs_.file_size_of_open(file, ec), 10u);
  EXPECT_TRUE(fs_.flush_file(file, ec));
  EXPECT_TRUE(fs_.start_writeback(file, ec));
  // C requires a flush or a seek between writing and reading on one stream. Offset 4 is the digit
  // 4, so reading three bytes gives "456" and leaves the position at 7.
  EXPECT_TRUE(fs_.seek(file, 4, ec));
  std::string out;
  EXPECT_TRUE(fs_.read(file, out, 3, ec));
  EXPECT_EQ(out, "456");
  // The end of the file before the count is no error.
  EXPECT_TRUE(fs_.read(file, out, 100, ec));
  // A hundred bytes were asked for and three were left. Callers must look at the length of the
  // string to notice a short read.
  EXPECT_EQ(out, "789");
  EXPECT_FALSE(ec);
  // A count no string can hold, such as a failed file_size's, is an error, not an exception.
  EXPECT_TRUE(fs_.seek(file, 0, ec));
  EXPECT_FALSE(fs_.read(file, out, static_cast<std::size_t>(-1), ec));
  EXPECT_EQ(ec, std::errc::not_enough_memory);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(fs_.close_file(file, ec));
  // close_file() sets the caller's handle to null, which is why closing it a second time does no
  // harm and succeeds.
  EXPECT_EQ(file, nullptr);
  EXPECT_TRUE(fs_.close_file(file, ec));  // already closed
  EXPECT_EQ(fs_.file_size(at("stream"), ec), 10u);
}

// A null handle, such as one from a failed open, must give an error code and not reach the C
// library, where it would be undefined behaviour.
TEST_F(PosixFilesystemTest, StreamOperationsOnANullHandleAndBadModes) {
  std::error_code ec;
  std::string out;
  EXPECT_FALSE(fs_.read(nullptr, out, 1, ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_FALSE(fs_.write(nullptr, "x", 1, ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_FALSE(fs_.seek(nullptr, 0, ec));
  EXPECT_FALSE(fs_.flush_file(nullptr, ec));
  EXPECT_FALSE(fs_.start_writeback(nullptr, ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_EQ(fs_.file_size_of_open(nullptr, ec), static_cast<std::size_t>(-1));
  EXPECT_EQ(fs_.open_file(at("x"), "q", ec), nullptr);
  EXPECT_EQ(ec, std::errc::invalid_argument);
  makeFile("existing");
  // The x in the mode asks for a new file only, so an existing one must be refused and not
  // emptied.
  EXPECT_EQ(fs_.open_file(at("existing"), "wx", ec), nullptr);
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(fs_.open_file(at("missing"), "rb", ec), nullptr);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  // Two error codes are equal only if their categories match too, so the category is part of what
  // callers may compare.
  EXPECT_EQ(ec.category(), std::generic_category());
}

TEST_F(PosixFilesystemTest, ListingSkipsDotEntriesAndEndsWithoutAnError) {
  makeDirectory("dir/sub");
  makeFile("dir/a");
  std::error_code ec;
  auto listing = fs_.open_directory(at("dir"), ec);
  ASSERT_FALSE(ec);
  std::vector<std::string> names;
  std::string name;
  while (listing->next(ec, name)) names.push_back(name);
  EXPECT_FALSE(ec);
  // At the end next() returns false, leaves the error clear and empties the name, so no stale
  // entry is left to be used by mistake.
  EXPECT_TRUE(listing->at_end());
  EXPECT_TRUE(name.empty());
  EXPECT_THAT(names, UnorderedElementsAre("a", "sub"));

  auto missing = fs_.open_directory(at("missing"), ec);
  // Even a failed open returns an object, one that is already at its end, so a caller may loop
  // over it without a null check. The reason is in ec and must be read before next() replaces it
  // with EINVAL.
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(missing->at_end());
  EXPECT_FALSE(missing->next(ec, name));
  EXPECT_EQ(ec, std::error_code(EINVAL, std::system_category()));
}

TEST_F(PosixFilesystemTest, RenameReplacesTheTarget) {
  makeFile("from", "new");
  makeFile("to", "old");
  std::error_code ec;
  EXPECT_TRUE(fs_.rename(at("from"), at("to"), ec));
  EXPECT_EQ(contentOf("to"), "new");
  EXPECT_FALSE(present("from"));
  // The source went with the first rename, so repeating it has to fail.
  EXPECT_FALSE(fs_.rename(at("from"), at("to"), ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  // The same without waiting for the disk, which one sync of the volume then does.
  makeFile("from", "newer");
  EXPECT_TRUE(fs_.rename_unsynced(at("from"), at("to"), ec));
  EXPECT_EQ(contentOf("to"), "newer");
  EXPECT_FALSE(present("from"));
  EXPECT_FALSE(fs_.rename_unsynced(at("from"), at("to"), ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(fs_.sync_filesystem(at(""), ec)) << ec.message();
  EXPECT_FALSE(fs_.sync_filesystem(at("to"), ec));  // a file is no directory
  EXPECT_EQ(ec, std::errc::not_a_directory);
}

// The new file's path comes back through the third argument. The same target is used twice while
// the first file is still open, so the names must differ without help from the caller.
TEST_F(PosixFilesystemTest, TemporaryFilesBesideATargetAreUniqueAndNew) {
  std::error_code ec;
  path first;
  path second;
  file_handle a = fs_.create_temporary_file_beside(at("state.json"), creation_mode::owner_only,
                                                   first, ec);
  ASSERT_NE(a, nullptr) << ec.message();
  file_handle b = fs_.create_temporary_file_beside(at("state.json"), creation_mode::standard,
                                                   second, ec);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(first, second);
  // It has to be the target's own directory, because a rename replaces a file in one step only
  // within one filesystem.
  EXPECT_EQ(first.parent_path(), at(""));
  EXPECT_TRUE(first.filename().starts_with("state.json."));
  EXPECT_EQ(first.extension(), ".tmp");
  EXPECT_EQ(modeOf(first.filename()), 0600u);
  EXPECT_TRUE(fs_.write(a, "x", 1, ec));
  fs_.close_file(a, ec);
  fs_.close_file(b, ec);
  EXPECT_EQ(fs_.file_size(first, ec), 1u);
  // The target itself is not created; it appears only when a caller renames the finished file.
  EXPECT_FALSE(present("state.json"));
}

// Whether the process is blocked opening a FIFO that has no reader yet (waited for up to 5 s).
bool waitsForAReader(pid_t process) {
  for (int tries = 0; tries < 500; ++tries) {
    // Linux gives here the name of the kernel function a process sleeps in. The file is opened
    // anew on each try to get the current state, and if it cannot be read the name stays empty and
    // counts as not waiting.
    std::ifstream wchan("/proc/" + std::to_string(process) + "/wchan");
    std::string function;
    wchan >> function;
    if (function == "wait_for_partner") return true;
    ::usleep(10 * 1000);
  }
  return false;
}

// Only the temporary files whose writer has gone are removed: not one still being written, not
// a link or a name of another pattern.
TEST_F(PosixFilesystemTest, OnlyAbandonedTemporariesAreRemoved) {
  // Only this one may go: the target's name, eight hexadecimal digits and ".tmp", with no writer.
  // The next three miss the pattern by having no digits, ten digits or another target's name.
  makeFile("state.json.0123abcd.tmp", "left by a crash");
  makeFile("state.json.tmp", "the user's");
  makeFile("state.json.0123abcdef.tmp", "another pattern");
  makeFile("other.json.89abcdef.tmp", "another target's");
  makeFile("victim", "outside");
  // The link's name matches the pattern, but neither the link nor the file it points to may be
  // touched.
  makeLink(native("victim"), "state.json.fedcba98.tmp");
  // A FIFO at a matching name with a writer waiting for a reader: opening it would let the
  // writer go on (and die of SIGPIPE once the clean-up closed it).
  ASSERT_EQ(::mkfifo(native("state.json.76543210.tmp").c_str(), 0600), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child leaves through _exit(), so it never runs the rest of the test or flushes buffers
  // copied from the parent.
  if (writer == 0) {
    // Sleeps until some process opens the FIFO for reading. If the child ends by itself, code 3
    // means that this happened and 4 that the open failed.
    const int fd = ::open(native("state.json.76543210.tmp").c_str(), O_WRONLY);
    ::_exit(fd >= 0 ? 3 : 4);
  }
  // The clean-up must not start earlier: it could be over before the child reaches its open, and
  // the later check would prove nothing.
  EXPECT_TRUE(waitsForAReader(writer));
  std::error_code ec;
  path writing;
  // Held open during the first clean-up, which must therefore spare it although its name matches.
  file_handle open = fs_.create_temporary_file_beside(at("state.json"), creation_mode::owner_only,
                                                      writing, ec);
  ASSERT_NE(open, nullptr) << ec.message();
  EXPECT_TRUE(fs_.remove_abandoned_temporaries(at("state.json"), ec)) << ec.message();
  EXPECT_FALSE(present("state.json.0123abcd.tmp"));
  EXPECT_TRUE(present(writing.filename())) << "a temporary file still being written went";
  for (const char* kept : {"state.json.tmp", "state.json.0123abcdef.tmp",
                           "other.json.89abcdef.tmp", "state.json.fedcba98.tmp",
                           "state.json.76543210.tmp"}) {
    EXPECT_TRUE(present(kept)) << kept;
  }
  EXPECT_EQ(contentOf("victim"), "outside");
  // Given time to go on, the writer is still waiting: nobody opened the FIFO.
  ::usleep(200 * 1000);
  int status = 0;
  // With WNOHANG the result is 0 while the child still runs, and its process id once it has ended.
  const pid_t ended = ::waitpid(writer, &status, WNOHANG);
  EXPECT_EQ(ended, 0) << "the FIFO's writer was released";
  // Signalled only while it is still running: once waitpid() has collected it, the number may
  // belong to another process. The second wait leaves no zombie behind.
  if (ended == 0) {
    ::kill(writer, SIGKILL);
    ::waitpid(writer, &status, 0);
  }
  fs_.close_file(open, ec);
  // The same file goes now that its handle is closed, so the open handle was what protected it.
  EXPECT_TRUE(fs_.remove_abandoned_temporaries(at("state.json"), ec));
  EXPECT_FALSE(present(writing.filename())) << "closed without a rename: abandoned";
}

TEST_F(PosixFilesystemTest, LinksAndPlaces) {
  makeLink("some/where", "link");
  std::error_code ec;
  // The stored text comes back as it is. Its target does not exist, so any attempt to resolve it
  // would fail.
  EXPECT_EQ(fs_.read_symlink(at("link"), ec), path("some/where"));
  EXPECT_FALSE(ec);

  // The current directory belongs to the whole process, so it is kept here and restored below for
  // the tests that follow.
  const path previous = fs_.current_path(ec);
  ASSERT_TRUE(fs_.set_current_path(at(""), ec));
  // The kernel reports the directory with links resolved, so it is compared with the canonical
  // form and not with at("") itself.
  EXPECT_EQ(fs_.current_path(ec), fs_.canonical(at(""), ec));
  // absolute() also normalises: "a/../b" becomes "b" below the current directory.
  EXPECT_EQ(fs_.absolute(path("a/../b"), ec), fs_.current_path(ec) / "b");
  EXPECT_EQ(fs_.absolute(path("/x/./y/.."), ec), path("/x"));
  ASSERT_TRUE(fs_.set_current_path(previous, ec));

  ::setenv("TMPDIR", root_.c_str(), 1);
  // TMPDIR is used only when it holds an absolute path. A relative value is passed over, and like
  // an unset one gives "/tmp".
  EXPECT_EQ(fs_.temp_directory_path(ec), at(""));
  ::setenv("TMPDIR", "relative", 1);
  EXPECT_EQ(fs_.temp_directory_path(ec), path("/tmp"));
  ::unsetenv("TMPDIR");
  EXPECT_EQ(fs_.temp_directory_path(ec), path("/tmp"));
  EXPECT_FALSE(ec);
}

TEST_F(PosixFilesystemTest, LastWriteTimeKeepsMicroseconds) {
  makeFile("file");
  // The first entry is the access time and the second the modification time. They differ in the
  // fraction, so reading the wrong one would show: 123,456,789 ns is cut to 123,456 µs after the
  // 1,600,000,000 seconds.
  const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, native("file").c_str(), times, 0), 0);
  std::error_code ec;
  const auto written = fs_.last_write_time(at("file"), ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(written.time_since_epoch())
                .count(),
            1'600'000'000'123'456);
  // The failure value is the epoch, which a real file could carry too, so only ec tells them
  // apart.
  EXPECT_EQ(fs_.last_write_time(at("missing"), ec), std::chrono::system_clock::time_point());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace varnok::filesystem

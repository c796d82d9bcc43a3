/*
 * Checks SHA-1 digests of files, read through the filesystem interface, against digests of the
 * same bytes in memory or known values. Calls pass through two layers: fault_injecting_filesystem
 * counts them and can make one fail, and ReadSizeRecorder below it notes the size of each read
 * before doing the real one. The failure tests expect an empty optional and an error code, so that
 * the digest of half a file cannot be taken for that of the whole. Two of the tests also count
 * closes, to see that the handle is given back on success and after a failed read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/hash/SHA1.h"
#include "tests/support/environment/TemporaryHome.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"
#include "tests/support/filesystem/unprivileged_child.h"

namespace varnok::hash {
namespace {

using filesystem::file_handle;
using filesystem::fs_operation;

// The amount each read is expected to ask for. The file sizes below are set around it, so it has
// to match the block size of the hashing code.
constexpr size_t kBlock = 65536;

// The real filesystem, recording how many bytes each read asks for.
class ReadSizeRecorder : public filesystem::posix_filesystem {
 public:
  bool read(file_handle file, std::string& out, size_t count, std::error_code& ec) override {
    // Notes the size asked for, not the size delivered, so a short last block still counts as a
    // full request.
    readSizes.push_back(count);
    return posix_filesystem::read(file, out, count, ec);
  }

  std::vector<size_t> readSizes;
};

// Bytes that differ from block to block, so a block read twice or skipped changes the digest.
std::string patternBytes(size_t size) {
  std::string bytes(size, '\0');
  // The start value is fixed, so that each run hashes the same bytes, and it is not zero, because
  // shifts and exclusive-ors of zero give zero for ever.
  std::uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

class SHA1FileTest : public ::testing::Test {
 protected:

  filesystem::path writeFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path file = dir_ / name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return filesystem::path(file.string());
  }

  unsigned closes() const { return fs_.calls(fs_operation::close_file); }

  // The order of these members matters, as they are initialized from top to bottom: dir_ is taken
  // from home_, and fs_ is built on real_.
  testsupport::TemporaryHome home_{"sha1-test"};
  std::filesystem::path dir_ = home_.workDirectory();
  ReadSizeRecorder real_;
  filesystem::fault_injecting_filesystem fs_{real_};
};

class SHA1FileSizeTest : public SHA1FileTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(SHA1FileSizeTest, FileMatchesItsBytesAsString) {
  const std::string bytes = patternBytes(GetParam());
  const filesystem::path file = writeFile("data.bin", bytes);
  // Set beforehand, to show that a successful run clears an old error.
  std::error_code error = std::make_error_code(std::errc::io_error);
  EXPECT_EQ(sha1OfFile(fs_, file, error), sha1OfString(bytes));
  EXPECT_FALSE(error) << error.message();
  for (const size_t size : real_.readSizes)
    EXPECT_EQ(size, kBlock);
  EXPECT_EQ(closes(), 1u);
}

// Covers the empty file, 55 and 64 bytes around the SHA-1 padding limit, one byte to either side
// of a read block, and 3 * 65536 + 17 = 196625 bytes, which end inside the fourth block.
INSTANTIATE_TEST_SUITE_P(Sizes, SHA1FileSizeTest,
                         ::testing::Values(0, 1, 55, 64, kBlock - 1, kBlock, kBlock + 1,
                                           3 * kBlock + 17),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST_F(SHA1FileTest, EmptyFileHasDigestOfEmptyString) {
  std::error_code error;
  EXPECT_EQ(sha1OfFile(fs_, writeFile("empty", ""), error),
            "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(SHA1FileTest, FileContinuesEarlierInput) {
  // How a partly downloaded file is taken up again: the bytes so far, then the rest.
  SHA1 sha1;
  // Two bytes from memory and one from the file must give the digest of "abc", so updateFromFile
  // neither resets the state nor finishes it.
  sha1.update("ab");
  std::error_code error;
  ASSERT_TRUE(sha1.updateFromFile(fs_, writeFile("c", "c"), error)) << error.message();
  EXPECT_EQ(sha1.final(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(SHA1FileTest, MissingFileGivesNoDigest) {
  std::error_code error;
  EXPECT_EQ(sha1OfFile(fs_, filesystem::path((dir_ / "missing").string()), error),
            std::nullopt);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  // The open failed, so there was nothing to read from.
  EXPECT_EQ(fs_.calls(fs_operation::read), 0u);
}

TEST_F(SHA1FileTest, DirectoryGivesNoDigest) {
  std::error_code error;
  EXPECT_EQ(sha1OfFile(fs_, filesystem::path(dir_.string()), error), std::nullopt);
  // Reads are not counted here: POSIX lets a directory be opened for reading, and then it is the
  // read that fails.
  EXPECT_EQ(error, std::errc::is_a_directory) << error.message();
}

TEST_F(SHA1FileTest, FifoGivesNoDigestWithoutWaitingForAWriter) {
  const std::filesystem::path fifo = dir_ / "fifo";
  // A plain blocking open of a FIFO for reading waits until somebody opens it for writing. Nobody
  // does here, so such an open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::error_code error;
  EXPECT_EQ(sha1OfFile(fs_, filesystem::path(fifo.string()), error), std::nullopt);
  EXPECT_TRUE(error);
  EXPECT_EQ(fs_.calls(fs_operation::read), 0u);
}

TEST_F(SHA1FileTest, ReadErrorPartWayGivesNoDigest) {
  const filesystem::path file = writeFile("data.bin", patternBytes(3 * kBlock));
  // Fails the second of the reads, when one full block has already gone into the digest.
  fs_.inject({fs_operation::read, std::make_error_code(std::errc::io_error), file, 2});
  std::error_code error;
  EXPECT_EQ(sha1OfFile(fs_, file, error), std::nullopt);
  EXPECT_EQ(error, std::errc::io_error) << error.message();
  // The failed read counts as the second call, and none follows it; the file is still closed once.
  EXPECT_EQ(fs_.calls(fs_operation::read), 2u);
  EXPECT_EQ(closes(), 1u);
}

TEST_F(SHA1FileTest, FailingCloseAfterFullReadStillGivesDigest) {
  // The file was read to its end: a close that fails then has lost nothing.
  const filesystem::path file = writeFile("abc", "abc");
  fs_.inject({fs_operation::close_file, std::make_error_code(std::errc::io_error), file, 1});
  std::error_code error;
  EXPECT_EQ(sha1OfFile(fs_, file, error), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(error) << error.message();
}

TEST_F(SHA1FileTest, UnreadableFileGivesNoDigest) {
  const filesystem::path file = writeFile("secret", "abc");
  ASSERT_EQ(chmod(file.string().c_str(), 0), 0);
  // The child needs access to the directory itself, or the refusal would come from there and not
  // from the mode of the file.
  ASSERT_TRUE(filesystem::grantToUnprivileged(dir_.c_str()));
  // Root could read it anyway: the check runs without root's privileges.
  const int exitCode = filesystem::runUnprivileged([&] {
    // The outcome is carried back as the exit code, which the parent then checks: 0 stands for the
    // expected refusal, and the other values tell apart the ways to fail.
    filesystem::posix_filesystem fs;
    std::error_code error;
    const std::optional<std::string> digest = sha1OfFile(fs, file, error);
    if (digest)
      return 1;
    return error == std::errc::permission_denied ? 0 : 2;
  });
  EXPECT_EQ(exitCode, 0) << "1: a digest was given, 2: another error, 126: could not drop root";
}

}  // namespace
}  // namespace varnok::hash

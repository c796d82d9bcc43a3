/*
 * Checks protectData and unprotectData against a real key file in a throwaway home: what the first
 * seals the second must open, and a failure must come back as an error code with the output string
 * left as it was. The fixture steers the key's place through environment variables, and the tests
 * inspect or tamper with the key file, its folder or the sealed bytes between calls. The first
 * seal makes the key, so tests that look at the key file seal something first, while those about
 * planted or damaged keys put them in place before it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "launcher/platform/dpapi/DataProtection.h"
#include "tests/support/environment/TemporaryHome.h"

namespace platform::dpapi {
namespace {

namespace fs = std::filesystem;

// Every test gets its own HOME and XDG data directory, so the user's real key is never touched.
class DataProtectionTest : public ::testing::Test {
 protected:
  // Affects later calls in the same test, which look the key's place up again. keyFile() does not
  // follow the change and goes on naming the path under root_/data.
  void useDataHome(const fs::path& dataHome) { home_.set("XDG_DATA_HOME", dataHome.string()); }
  fs::path keyFile() const { return root_ / "data/quillmere-launcher/file-protection.key"; }

  // ASSERT_ macros need a function that returns void, so a failure is recorded here and the test
  // goes on with whatever sealed holds.
  std::string seal(std::string_view plain) {
    std::string sealed;
    EXPECT_FALSE(protectData(plain, sealed));
    return sealed;
  }

  // Must stay above root_, whose initializer reads it: members are built in the order they are
  // declared.
  testsupport::TemporaryHome home_{"dpapi-test"};
  fs::path root_ = home_.root();
};

TEST_F(DataProtectionTest, RoundTripsAnyBytes) {
  // The explicit length keeps the leading NUL, at which a plain C string would end: 1 NUL, 11
  // letters, newline, 0xff and 0x01 make 15 bytes.
  const std::string binary("\0credentials\n\xff\x01", 15);
  for (const std::string& plain :
       {std::string(), std::string("{\"token\":\"x\"}"), binary, std::string(1 << 20, 'q')}) {
    const std::string sealed = seal(plain);
    EXPECT_EQ(sealed.substr(0, 5), "QMLP1");
    EXPECT_EQ(sealed.find("credentials"), std::string::npos);
    // Filled beforehand so that a result that is appended, or not written at all for the empty
    // text, shows up.
    std::string opened = "previous";
    ASSERT_FALSE(unprotectData(sealed, opened));
    EXPECT_EQ(opened, plain);
  }
}

TEST_F(DataProtectionTest, SealingTheSameTextTwiceGivesDifferentBytes) {
  // With equal output, anyone who sees two sealed documents could tell that they hold the same
  // text.
  EXPECT_NE(seal("same text"), seal("same text"));
}

TEST_F(DataProtectionTest, KeyIsPrivateToTheUser) {
  seal("x");
  struct stat info {};
  ASSERT_EQ(stat(keyFile().c_str(), &info), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so the whole mode has
  // to match.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  ASSERT_EQ(stat(keyFile().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // No temporary key file is left beside it, only the lock its makers share.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(keyFile().parent_path()))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file-protection.key", "file-protection.lock"}));
}

// What another program may have put at the key's name or its folder's: nothing is followed or
// waited on; a thing that is no key goes aside for a new key, a folder that is a link fails.
TEST_F(DataProtectionTest, PlantedFilesAtTheKeyOrItsFolder) {
  enum class Outcome { newKeyWithThePlantAside, fails };
  struct Case {
    const char* name;
    // Returns void so that a plant can use ASSERT_EQ; such a failure leaves the plant, not the
    // test around it.
    std::function<void(const fs::path& key)> plant;
    Outcome outcome;
  };
  const fs::path elsewhere = root_ / "elsewhere";
  const Case cases[] = {
      {"a FIFO at the key", [](const fs::path& key) { ASSERT_EQ(mkfifo(key.c_str(), 0600), 0); },
       Outcome::newKeyWithThePlantAside},
      {"a link at the key",
       [&](const fs::path& key) {
         // 32 bytes, the length of a real key, so that the size alone cannot give the planted file
         // away if the link were followed.
         std::ofstream(elsewhere / "planted.key") << std::string(32, 'p');
         fs::create_symlink(elsewhere / "planted.key", key);
       },
       Outcome::newKeyWithThePlantAside},
      {"a folder at the key", [](const fs::path& key) { fs::create_directory(key); },
       Outcome::newKeyWithThePlantAside},
      {"the folder a link",
       [&](const fs::path& key) {
         // The loop has already made this folder, and a link cannot be created over an existing
         // name.
         fs::remove_all(key.parent_path());
         fs::create_symlink(elsewhere, key.parent_path());
       },
       Outcome::fails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from two empty folders, so what an earlier one planted or had set aside is
    // not counted again. remove_all deletes a link itself and leaves its target.
    fs::remove_all(keyFile().parent_path());
    fs::remove_all(elsewhere);
    fs::create_directories(keyFile().parent_path());
    fs::create_directories(elsewhere);
    c.plant(keyFile());
    std::string sealed = "unchanged";
    const std::error_code error = protectData("x", sealed);
    if (c.outcome == Outcome::fails) {
      EXPECT_TRUE(error);
      EXPECT_EQ(sealed, "unchanged");
      EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing made through the link";
      continue;
    }
    ASSERT_FALSE(error) << error.message();
    // symlink_status looks at the name itself; status would follow a link and report the file
    // behind it as regular.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(keyFile())));
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
    // rfind with position 0 tests for a prefix, and its true or false adds 1 or 0. One match means
    // that the plant was renamed, not deleted.
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(keyFile().parent_path()))
      aside += entry.path().filename().string().rfind("file-protection.key.bad-", 0) == 0;
    EXPECT_EQ(aside, 1u);
    std::string out;
    EXPECT_FALSE(unprotectData(sealed, out));
    EXPECT_EQ(out, "x");
  }
  EXPECT_EQ(std::ifstream(elsewhere / "planted.key").peek(), std::char_traits<char>::eof());
}

TEST_F(DataProtectionTest, AFolderOthersMayWriteIsMadePrivate) {
  fs::create_directories(keyFile().parent_path());
  // The mode asked for when a folder is created is cut down by the umask, so 0777 has to be set by
  // chmod.
  ASSERT_EQ(chmod(keyFile().parent_path().c_str(), 0777), 0);
  const std::string sealed = seal("x");
  struct stat info {};
  ASSERT_EQ(stat(keyFile().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(DataProtectionTest, KeyThatOthersMayReadIsMadePrivateAndKept) {
  const std::string sealed = seal("x");
  std::ifstream in(keyFile(), std::ios::binary);
  // Kept to show later that the key was tightened in place: a new key would make documents sealed
  // before it unreadable.
  const std::string key((std::istreambuf_iterator<char>(in)), {});
  // Replaces the mode as a whole: 0600 for the owner plus 0044 for reading by group and others
  // gives 0644.
  fs::permissions(keyFile(), fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
  std::string out;
  // Nothing is sealed after the mode was loosened, so it is the opening call that must repair it.
  ASSERT_FALSE(unprotectData(sealed, out));
  EXPECT_EQ(out, "x");
  struct stat info {};
  ASSERT_EQ(stat(keyFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::ifstream again(keyFile(), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), key);
}

TEST_F(DataProtectionTest, FallsBackToTheHomeDirectory) {
  // Without this variable the XDG rules put user data in .local/share under HOME.
  home_.unset("XDG_DATA_HOME");
  const std::string sealed = seal("x");
  EXPECT_TRUE(fs::exists(home_.home() / ".local/share/quillmere-launcher/file-protection.key"));
}

// Every part of a sealed document is covered: magic, nonce, ciphertext and tag, and cut-offs.
TEST_F(DataProtectionTest, DamagedDocumentFailsAndLeavesOutputUnchanged) {
  const std::string sealed = seal("secret refresh token");
  std::vector<std::string> damaged;
  // One flipped bit per copy is enough: XOR with 1 changes a byte whatever its value, so no copy
  // can equal the original by chance.
  for (size_t at : {size_t{0}, size_t{6}, size_t{20}, sealed.size() - 1}) {
    std::string copy = sealed;
    copy[at] = static_cast<char>(copy[at] ^ 0x01);
    damaged.push_back(copy);
  }
  // Lengths are covered from both sides: one byte short, cut to ten bytes, empty, and one byte too
  // long.
  damaged.push_back(sealed.substr(0, sealed.size() - 1));
  damaged.push_back(sealed.substr(0, 10));
  damaged.push_back(std::string());
  damaged.push_back(sealed + "x");
  for (const std::string& bad : damaged) {
    std::string out = "unchanged";
    const std::error_code error = unprotectData(bad, out);
    // One error for every kind of damage, so a caller has a single code to test for. The size
    // tells which copy failed.
    EXPECT_EQ(error, std::error_code(EBADMSG, std::system_category())) << bad.size();
    EXPECT_EQ(out, "unchanged");
  }
}

TEST_F(DataProtectionTest, DocumentOfAnotherUserKeyFails) {
  const std::string sealed = seal("secret");
  // No key that made this document exists under the new data home, and the caller sees the same
  // EBADMSG as for damaged bytes.
  useDataHome(root_ / "other-user");
  std::string out = "unchanged";
  EXPECT_EQ(unprotectData(sealed, out), std::error_code(EBADMSG, std::system_category()));
  EXPECT_EQ(out, "unchanged");
}

TEST_F(DataProtectionTest, DamagedKeyFileIsReportedAndKept) {
  fs::create_directories(keyFile().parent_path());
  // A regular file of 5 bytes instead of 32. Unlike a planted FIFO, link or folder it is not moved
  // aside for a new key: sealing fails and the file keeps its 5 bytes.
  std::ofstream(keyFile()) << "short";
  std::string out = "unchanged";
  EXPECT_TRUE(protectData("x", out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(fs::file_size(keyFile()), 5u);
}

TEST_F(DataProtectionTest, DataHomeThatIsAFileFails) {
  useDataHome(root_ / "data-file");
  // The launcher's folder cannot be made beneath a regular file, so there is nowhere to put a key.
  std::ofstream(root_ / "data-file") << "not a directory";
  std::string out = "unchanged";
  EXPECT_TRUE(protectData("x", out));
  EXPECT_EQ(out, "unchanged");
}

// Threads that all make the first key at once must agree on one key.
TEST_F(DataProtectionTest, ConcurrentFirstUsesAgreeOnOneKey) {
  constexpr int kThreads = 8;
  // Sized before the threads start and not resized after, so each thread can write its own slot
  // without a lock.
  std::vector<std::string> sealed(kThreads);
  std::vector<std::error_code> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, because the loop changes i while the threads run.
    threads.emplace_back([&, i] { errors[i] = protectData("shared", sealed[i]); });
  }
  for (auto& thread : threads)
    thread.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_FALSE(errors[i]) << errors[i].message();
    std::string out;
    // Opening uses the key that is on disk in the end. Had two threads sealed with different keys,
    // the documents made with the lost one would fail here.
    EXPECT_FALSE(unprotectData(sealed[i], out));
    EXPECT_EQ(out, "shared");
  }
}

}  // namespace
}  // namespace platform::dpapi

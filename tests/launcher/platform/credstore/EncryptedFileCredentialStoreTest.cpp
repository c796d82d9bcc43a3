/*
 * Runs the encrypted credential file through its store and, beside it, through the file system:
 * modes, raw bytes, inodes and files planted by hand. Each test gets its own environment root, and
 * the store works on one file in a folder below it. A write that changes something puts a new file
 * in place of the old one, and a damaged file is reported by reads but moved aside by the next
 * write. The tests rely on both to tell from outside what the store did.
 */
#include "launcher/platform/credstore/EncryptedFileCredentialStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"
#include "launcher/platform/dpapi/DataProtection.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

namespace {

using namespace platform::credstore;
using ::testing::SizeIs;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

class EncryptedFileCredentialStoreTest : public ::testing::Test {
 protected:
  EncryptedFileCredentialStoreTest() {
    // Not from the session's environment: this store never needs a bus.
    environment.unset("DBUS_SESSION_BUS_ADDRESS");
  }
  // Spelled out here rather than asked of the store, so it must stay equal to what
  // defaultDirectory() returns under this environment.
  std::filesystem::path directory() const { return environment.root() / "data" / "quillmere-launcher"; }
  std::filesystem::path file() const { return directory() / "credentials.bin"; }
  // Drops the result code of enumerate, so a failed read shows up as missing names; tests that
  // care about the code call enumerate themselves.
  std::vector<std::string> targets(std::string_view filter) {
    std::vector<Credential> found;
    store.enumerate(filter, found);
    std::vector<std::string> names;
    for (const auto& credential : found)
      names.push_back(credential.target);
    return names;
  }

  // Must stay declared before store: members are built in this order, and defaultDirectory() has
  // to be evaluated with the test's environment already in place.
  ScopedEnvironment environment;
  EncryptedFileCredentialStore store{EncryptedFileCredentialStore::defaultDirectory()};
};

std::uint64_t inodeOf(const std::filesystem::path& path) {
  struct stat info {};
  // lstat describes a link itself rather than what it points to. A failure is recorded but does
  // not stop the test, and the zeroed struct then gives 0.
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  // Drops the file type bits and keeps the permission bits, so a folder and a file compare alike.
  return info.st_mode & 0777;
}

TEST_F(EncryptedFileCredentialStoreTest, KeepsCredentialsSealedInAPrivateFile) {
  // The length is given because the blob starts with a NUL, which would otherwise end it at once:
  // 1 + 6 + 1 = 8 bytes. Blobs must survive as binary data.
  const Credential credential{"QML|k", "g|00000000|1", std::string("\0secret\xff", 8)};
  ASSERT_EQ(store.write(credential), kSuccess);
  EXPECT_EQ(modeOf(directory()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  std::ifstream in(file(), std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(raw.find("secret"), std::string::npos);
  EXPECT_EQ(raw.find("QML|k"), std::string::npos) << "targets are sealed too";
  std::vector<Credential> found;
  ASSERT_EQ(store.enumerate("QML|k", found), kSuccess);
  EXPECT_EQ(found, std::vector<Credential>{credential});
}

TEST_F(EncryptedFileCredentialStoreTest, WritesReplaceByTargetAndFiltersSelect) {
  ASSERT_EQ(store.write({"QML|k", std::nullopt, "1"}), kSuccess);
  ASSERT_EQ(store.write({"QML|k", "c", "2"}), kSuccess);
  ASSERT_EQ(store.write({"QML|k|001", "c", "3"}), kSuccess);
  ASSERT_EQ(store.write({"QML|kx", "c", "4"}), kSuccess);
  ASSERT_EQ(store.write({"OTHER|k", "c", "5"}), kSuccess);
  // The second write to this target replaced the first, so four credentials remain. Without a star
  // the filter matches the exact name; with one it is a plain prefix and takes QML|kx as well.
  EXPECT_THAT(targets("QML|k"), UnorderedElementsAre("QML|k"));
  EXPECT_THAT(targets("QML|k*"), UnorderedElementsAre("QML|k", "QML|k|001", "QML|kx"));
  EXPECT_THAT(targets("*"), SizeIs(4));
  std::vector<Credential> group;
  // A group is narrower than the prefix: it holds QML|k and its numbered part QML|k|001, but not
  // QML|kx.
  ASSERT_EQ(store.enumerateGroup("QML|k", group), kSuccess);
  EXPECT_THAT(group, SizeIs(2));
  EXPECT_EQ(store.enumerate("NONE*", group), kNotFound);
  EXPECT_EQ(store.remove("QML|kx"), kSuccess);
  EXPECT_EQ(store.remove("QML|kx"), kNotFound);
}

TEST_F(EncryptedFileCredentialStoreTest, RefusesOversizedBlobsAndEmptyTargets) {
  // The limit is inclusive: exactly kMaxBlobSize bytes are accepted and one more is refused.
  EXPECT_EQ(store.write({"QML|k", "c", std::string(kMaxBlobSize, 'x')}), kSuccess);
  EXPECT_EQ(store.write({"QML|k", "c", std::string(kMaxBlobSize + 1, 'x')}), kInvalidParameter);
  EXPECT_EQ(store.write({"", "c", "x"}), kInvalidParameter);
}

TEST_F(EncryptedFileCredentialStoreTest, ADamagedFileIsKeptAsideAndTheStoreStartsAfresh) {
  ASSERT_EQ(store.write({"QML|k", "c", "old"}), kSuccess);
  {
    // Opening for both reading and writing keeps the content, so one byte changes in place and the
    // length stays. The block closes the stream, which flushes the byte before the store reads.
    std::fstream io(file(), std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(10);
    io.put('\x42');
  }
  std::vector<Credential> found;
  EXPECT_EQ(store.enumerate("*", found), kInvalidData) << "a read leaves it alone";
  // The write cannot merge with content it cannot read, so it starts from an empty set and the old
  // QML|k is not carried over.
  ASSERT_EQ(store.write({"QML|n", "c", "new"}), kSuccess);
  EXPECT_THAT(targets("*"), UnorderedElementsAre("QML|n"));
  bool keptAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(directory()))
    keptAside |= entry.path().filename().string().rfind("credentials.bin.bad-", 0) == 0;
  EXPECT_TRUE(keptAside);
}

// What another program may have put in the file's place or the folder's: nothing is followed
// or waited on. A plant at the file's name reads as damaged and goes aside at the next write; a
// folder that is a link, or that others may write, is never written through as it is.
TEST_F(EncryptedFileCredentialStoreTest, PlantedFilesAreNeitherFollowedNorWaitedOn) {
  namespace fs = std::filesystem;
  const fs::path victim = environment.root() / "victim";
  enum class Outcome { writtenWithThePlantAside, refused, madePrivate };
  struct Case {
    const char* name;
    std::function<void()> plant;
    Outcome outcome;
  };
  const Case cases[] = {
      {"a link at the file",
       [&] {
         std::ofstream(victim / "victim.txt") << "keep me";
         fs::create_symlink(victim / "victim.txt", file());
       },
       Outcome::writtenWithThePlantAside},
      {"a FIFO at the file", [&] { ASSERT_EQ(mkfifo(file().c_str(), 0600), 0); },
       Outcome::writtenWithThePlantAside},
      {"a folder at the file", [&] { fs::create_directory(file()); },
       Outcome::writtenWithThePlantAside},
      {"the folder a link",
       [&] {
         fs::remove_all(directory());
         fs::create_symlink(victim, directory());
       },
       Outcome::refused},
      {"the folder writable by all",
       [&] { ASSERT_EQ(chmod(directory().c_str(), 0777), 0); }, Outcome::madePrivate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a link left by an earlier case without touching the folder behind it, since
    // remove_all does not follow links.
    fs::remove_all(directory());
    fs::remove_all(victim);
    fs::create_directories(directory());
    fs::create_directories(victim);
    c.plant();
    std::vector<Credential> found;
    if (c.outcome == Outcome::writtenWithThePlantAside) {
      EXPECT_EQ(store.enumerate("*", found), kInvalidData) << "a read leaves it alone";
    }
    const std::uint32_t written = store.write({"QML|k", "c", "v"});
    if (c.outcome == Outcome::refused) {
      // Which error comes back is left open. The checks after this branch need a written store, so
      // the case ends here.
      EXPECT_NE(written, kSuccess);
      EXPECT_TRUE(fs::is_empty(victim)) << "nothing made through the link";
      continue;
    }
    ASSERT_EQ(written, kSuccess);
    EXPECT_THAT(targets("*"), UnorderedElementsAre("QML|k"));
    EXPECT_EQ(modeOf(directory()), 0700u);
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(directory()))
      aside += entry.path().filename().string().rfind("credentials.bin.bad-", 0) == 0;
    // The two folder cases have no file at the credentials name when the write comes, so nothing
    // may be moved aside there.
    EXPECT_EQ(aside, c.outcome == Outcome::writtenWithThePlantAside ? 1u : 0u);
    // Present only in the case of a link at the file: the write must have replaced the link and
    // left the text behind it alone.
    if (fs::exists(victim / "victim.txt")) {
      std::ifstream in(victim / "victim.txt");
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep me");
    }
  }
}

// Sealing makes other bytes every time, so only the plain text tells a change: one that leaves
// the credentials as the file holds them writes nothing (a start that changes nothing neither
// rewrites nor syncs the file), a real one is written.
TEST_F(EncryptedFileCredentialStoreTest, OnlyARealChangeRewritesTheFile) {
  const Credential token{"QML|k", "c", "v"};
  const std::vector<Credential> group = {{"QML|g", "id|00000000|2", "a"},
                                         {"QML|g|001", "id|00000001|2", "b"}};
  using Change = std::function<std::uint32_t(EncryptedFileCredentialStore&)>;
  struct Case {
    const char* name;
    Change change;
    std::uint32_t answer;
    bool written;
  };
  const Case cases[] = {
      {"the same credential again", [&](auto& s) { return s.write(token); }, kSuccess, false},
      {"the same group again", [&](auto& s) { return s.writeGroup("QML|g", group); }, kSuccess,
       false},
      {"a second start: the token storage's probe",
       [](auto&) {
         // Builds a second store over the same folder, as a new start would, and ignores the one
         // passed in. Whatever isAvailable tries there must leave the file unreplaced.
         io::CredManSecureTokenStorage storage(
             "QML", std::make_shared<EncryptedFileCredentialStore>(
                        EncryptedFileCredentialStore::defaultDirectory()));
         return storage.isAvailable() ? kSuccess : kNoSuchLogonSession;
       },
       kSuccess, false},
      {"removing what is not there", [](auto& s) { return s.remove("QML|none"); }, kNotFound,
       false},
      {"another blob", [](auto& s) { return s.write({"QML|k", "c", "w"}); }, kSuccess, true},
      {"another comment", [](auto& s) { return s.write({"QML|k", std::nullopt, "v"}); },
       kSuccess, true},
      {"a new credential", [](auto& s) { return s.write({"QML|n", "c", "v"}); }, kSuccess, true},
      {"a group with another chunk",
       [&](auto& s) {
         std::vector<Credential> other = group;
         other[1].blob = "c";
         return s.writeGroup("QML|g", other);
       },
       kSuccess, true},
      {"a removal", [](auto& s) { return s.remove("QML|k"); }, kSuccess, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes the hard link of the previous case, whose name would otherwise be taken. Each
    // case then starts from the same three credentials.
    std::filesystem::remove_all(directory());
    ASSERT_EQ(store.write(token), kSuccess);
    ASSERT_EQ(store.writeGroup("QML|g", group), kSuccess);
    const std::vector<std::string> before = targets("*");
    // A second name keeps the file's inode taken, so a replacement cannot get the same number.
    const std::filesystem::path kept = directory() / "kept";
    std::filesystem::create_hard_link(file(), kept);
    EXPECT_EQ(c.change(store), c.answer);
    // Both names share one inode until a write puts a new file at file(), so differing numbers
    // mean the file was rewritten.
    EXPECT_EQ(inodeOf(file()) != inodeOf(kept), c.written);
    if (!c.written) {
      EXPECT_EQ(targets("*"), before) << "the file still holds what it held";
    }
  }
}

TEST_F(EncryptedFileCredentialStoreTest, TwoWritersAtOnceLoseNothing) {
  constexpr int kEach = 20;
  auto writer = [&](const std::string& name) {
    // Each thread has its own store object, so the two share nothing but the file on disk, and the
    // order of their updates has to be settled there.
    EncryptedFileCredentialStore own(EncryptedFileCredentialStore::defaultDirectory());
    for (int i = 0; i < kEach; ++i)
      ASSERT_EQ(own.write({"QML|" + name + std::to_string(i), "c", "v"}), kSuccess);
  };
  std::thread first(writer, "a");
  std::thread second(writer, "b");
  first.join();
  second.join();
  // The names a0 to a19 and b0 to b19 are all distinct, so 40 must remain; an update based on a
  // stale read would drop some of the other writer's.
  EXPECT_THAT(targets("*"), SizeIs(2 * kEach));
}

}  // namespace

/*
 * Builds installations on disk, runs inspectInstallation over them and compares the release it
 * returns: directories, files with digest, executable bit and size, and links with their targets.
 * A run goes through the install directory's status, the walk, the digest lookups and the cache
 * file, and the tests make single steps fail or count the calls of each. A run that cannot finish
 * returns a release that is not valid, sets the error code and logs the reason, while a file that
 * cannot be opened costs only its own digest. Tests of the cache inspect the same tree twice and
 * watch what the second run still does.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/InstallationInspector.h"
#include "tests/common/filesystem/temp_tree.h"
#include "tests/common/lanyte/LogMessages.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"

namespace lanyte {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using varnok::filesystem::fault_injecting_filesystem;
using varnok::filesystem::fs_operation;
using varnok::filesystem::path;
using varnok::hash::sha1OfString;

// Keeps the order in which the release holds its directories, which the tests compare as well.
std::vector<std::string> directoriesOf(const release& r) {
  std::vector<std::string> texts;
  for (const PathText& p : r.directories)
    texts.push_back(p.string());
  return texts;
}

class InstallationInspectorTest : public varnok::filesystem::TempTreeTest {
 protected:
  void SetUp() override {
    // The base class creates the tree's root, so it has to run before a directory can be made in
    // it.
    TempTreeTest::SetUp();
    makeDirectory("game");
  }

  release inspect(varnok::filesystem::base_filesystem& fs, std::error_code& error) {
    // The cache file stands beside the install directory and not in it, so the walk does not meet
    // it as one more file of the installation.
    return inspectInstallation(fs, at("game"), at("game.sha1"), error);
  }
  release inspect(std::error_code& error) { return inspect(fs_, error); }
};

TEST_F(InstallationInspectorTest, EmptyDirectoryIsTheInstallDirectoryOnly) {
  std::error_code error;
  const release r = inspect(error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(r.valid);
  // The install directory itself is part of the release, under the name ".", even if there is
  // nothing in it.
  EXPECT_THAT(directoriesOf(r), ElementsAre("."));
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(r.links.empty());
  EXPECT_TRUE(r.sources.empty());
  EXPECT_FALSE(present("game.sha1"));  // nothing to cache: no file written and synced
}

TEST_F(InstallationInspectorTest, RecordsFilesWithDigestSizeAndExecutableBit) {
  makeDirectory("game/bin/x64");
  makeFile("game/bin/x64/run", "run it");
  ::chmod(native("game/bin/x64/run").c_str(), 0744);
  makeFile("game/readme", "read me");
  ::chmod(native("game/readme").c_str(), 0666);  // others' execute bits do not count
  std::error_code error;
  const release r = inspect(error);
  ASSERT_TRUE(r.valid);
  // bin holds no file of its own but is still listed, and it comes before the directory inside it.
  EXPECT_THAT(directoriesOf(r), ElementsAre(".", "bin", "bin/x64"));
  const auto run = r.files.find(path("bin/x64/run"));
  ASSERT_NE(run, r.files.end());
  EXPECT_EQ(run->first.generic_string(), "bin/x64/run");
  EXPECT_EQ(run->first.componentCount(), 3u);
  EXPECT_FALSE(run->first.is_rooted());
  // The entry holds the digest, the executable bit and the size: "run it" has 6 bytes, and mode
  // 0744 lets the owner execute it.
  EXPECT_EQ(run->second, (file_entry{sha1OfString("run it"), true, 6}));
  EXPECT_EQ(r.files.at(path("readme")), (file_entry{sha1OfString("read me"), false, 7}));
}

TEST_F(InstallationInspectorTest, TwoLevelsDownHasExactlyTwoComponents) {
  makeDirectory("game/a");
  makeFile("game/a/f");
  std::error_code error;
  const release r = inspect(error);
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files.begin()->first.generic_string(), "a/f");
  // Paths are relative to the install directory: neither game nor the temporary tree's own path
  // may appear as a component.
  EXPECT_EQ(r.files.begin()->first.componentCount(), 2u);
  EXPECT_FALSE(r.files.begin()->first.is_rooted());
}

TEST_F(InstallationInspectorTest, LinksAreRecordedNeverFollowed) {
  makeDirectory("outside");
  makeFile("outside/secret", "not ours");
  makeFile("game/file", "ours");
  makeLink(native("outside"), "game/to-outside");
  makeLink("file", "game/to-file");
  makeLink("nowhere", "game/dangling");
  std::error_code error;
  // No fault is injected here; the wrapper is used only for its count of calls.
  fault_injecting_filesystem counting(fs_);
  const release r = inspect(counting, error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(r.valid);
  // The target is kept as the link spells it, absolute or relative, and is not looked up, so a
  // dangling link is recorded like the others.
  EXPECT_EQ(r.links.at(path("to-outside")), path(native("outside")));
  EXPECT_EQ(r.links.at(path("to-file")), path("file"));
  EXPECT_EQ(r.links.at(path("dangling")), path("nowhere"));
  // Only game/file counts as a file and only the install directory as a directory. The links to a
  // file and to a directory appear under links alone.
  EXPECT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.directories.size(), 1u);
  // Nothing outside the tree was opened or listed.
  EXPECT_EQ(counting.calls(fs_operation::open_file, at("outside/secret")), 0u);
  EXPECT_EQ(counting.calls(fs_operation::open_directory, at("outside")), 0u);
  EXPECT_EQ(counting.calls(fs_operation::open_directory, at("game/to-outside")), 0u);
}

TEST_F(InstallationInspectorTest, UnreadableFileGetsAnEmptyDigestAndTheWalkGoesOn) {
  makeFile("game/locked", "locked");
  makeFile("game/open", "open");
  fault_injecting_filesystem faulty(fs_);
  // Only the opening fails. The status can still be read, so the entry keeps its size of 6 and
  // lacks nothing but the digest.
  faulty.inject({fs_operation::open_file, std::make_error_code(std::errc::permission_denied),
                 at("game/locked")});
  // Has to exist before the inspection starts, so that it catches the messages of the run.
  LogRecorder log;
  std::error_code error;
  const release r = inspect(faulty, error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.files.at(path("locked")), (file_entry{"", false, 6}));
  EXPECT_EQ(r.files.at(path("open")).sha1, sha1OfString("open"));
  EXPECT_THAT(messagesOf(log, "Error"), ElementsAre("couldn't get file hash for /.../locked"));
}

// A status that cannot be read stops the walk (or, for the install directory itself, skips it);
// the error stays in the out-parameter and the cache file is still written (here: put back in
// the form the cacher writes).
struct StatusFaultCase {
  const char* name;
  fs_operation operation;
  // Relative to the temporary tree, not to the install directory, so that the install directory
  // itself can be named.
  const char* faultyEntry;
  const char* firstLine;  // followed by the message of the error
};

class InspectionStatusFaultTest : public InstallationInspectorTest,
                                  public ::testing::WithParamInterface<StatusFaultCase> {};

TEST_P(InspectionStatusFaultTest, StopsTheWalkAndStillWritesTheCache) {
  makeFile("game/a", "first");
  makeDirectory("game/sub");
  makeFile("game/sub/b", "second");
  makeFile("game.sha1", "gone /#// 1 10");  // no final line feed
  fault_injecting_filesystem faulty(fs_);
  faulty.inject({GetParam().operation, std::make_error_code(std::errc::io_error),
                 at(GetParam().faultyEntry)});
  LogRecorder log;
  std::error_code error;
  const release r = inspect(faulty, error);
  EXPECT_EQ(error, std::errc::io_error);
  EXPECT_FALSE(r.valid);
  // Holds whatever the order of the listing: b can be reached only through sub, or through the
  // install directory, and one of these has no readable status. Whether a was met first is left
  // open, so nothing is said about it.
  EXPECT_EQ(r.files.count(path("sub/b")), 0u);
  const std::string message = std::make_error_code(std::errc::io_error).message();
  // Two messages are expected, in this order: first the step that failed, then the inspection as a
  // whole.
  EXPECT_THAT(messagesOf(log, "Error"),
              ElementsAre(GetParam().firstLine + message,
                          "Failed to iterate over the /.../game directory: " + message));
  // There is no line for game/a: a walk that was cut short adds no digests to the cache, and the
  // old entry is kept.
  EXPECT_EQ(contentOf("game.sha1"), "gone /#// 1 10\n");
}

// The two operations differ in how they treat links: entries below are asked about with
// symlink_status, the install directory with status, which follows a link.
INSTANTIATE_TEST_SUITE_P(
    Entries, InspectionStatusFaultTest,
    ::testing::Values(
        StatusFaultCase{"EntryBelow", fs_operation::symlink_status, "game/sub",
                        "Error while iterating:"},
        StatusFaultCase{"InstallDirectory", fs_operation::status, "game",
                        "status failed with path /.../game error: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationInspectorTest, MissingInstallDirectoryFailsAtOnce) {
  std::error_code error;
  const release r = inspectInstallation(fs_, at("absent"), at("absent.sha1"), error);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(r.valid);
  // A failed inspection must not leave an empty cache file beside a directory that does not exist.
  EXPECT_FALSE(present("absent.sha1"));
}

// The install directory's own name may be a link (a library moved to another disk); it is
// followed there and only there.
TEST_F(InstallationInspectorTest, LinkAtTheInstallDirectoryIsFollowedOnlyThere) {
  makeDirectory("disk/game/data");
  makeFile("disk/game/data/a", "first");
  makeDirectory("disk/elsewhere");
  makeFile("disk/elsewhere/b", "not ours");
  // Resolves from disk/game to disk/elsewhere, which exists and holds b. Had the walk followed it,
  // there would be a second file in the release.
  makeLink("../elsewhere", "disk/game/to-elsewhere");
  makeDirectory("lib");
  // Relative to lib, where the link stands, so it leads to disk/game. The cache file goes beside
  // the link, as lib/game.sha1.
  makeLink("../disk/game", "lib/game");
  std::error_code error;
  const release r = inspectInstallation(fs_, at("lib/game"), at("lib/game.sha1"), error);
  EXPECT_FALSE(error);
  ASSERT_TRUE(r.valid);
  EXPECT_THAT(directoriesOf(r), ElementsAre(".", "data"));
  EXPECT_EQ(r.files.at(path("data/a")).sha1, sha1OfString("first"));
  EXPECT_EQ(r.files.size(), 1u);
  // The empty path would stand for the install directory itself, which must not be listed among
  // its own links.
  EXPECT_EQ(r.links.count(path()), 0u);
  EXPECT_EQ(r.links.at(path("to-elsewhere")), path("../elsewhere"));
}

// What stands at the install directory's name decides whether there is anything to inspect.
struct InstallDirectoryCase {
  const char* name;
  const char* file;  // a file made first, or none
  const char* link;  // the target of a link made at "place", or none
  std::errc error;
  const char* firstLine;
};

class InstallDirectoryKindTest : public InstallationInspectorTest,
                                 public ::testing::WithParamInterface<InstallDirectoryCase> {};

TEST_P(InstallDirectoryKindTest, FailsTheInspectionNamingIt) {
  const InstallDirectoryCase& c = GetParam();
  // The file comes before the link, so that in the case LinkToAFile the target is there when place
  // is made to point at it.
  if (c.file != nullptr)
    makeFile(c.file);
  if (c.link != nullptr)
    makeLink(c.link, "place");
  LogRecorder log;
  std::error_code error;
  const release r = inspectInstallation(fs_, at("place"), at("place.sha1"), error);
  EXPECT_EQ(error, c.error);
  EXPECT_FALSE(r.valid);
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(r.links.empty());
  const std::vector<std::string> errors = messagesOf(log, "Error");
  // Stops the test if nothing was logged, since the next line reads the first element.
  ASSERT_FALSE(errors.empty());
  // Only part of the message is compared, because the text of the system's error may follow it.
  EXPECT_THAT(errors[0], HasSubstr(c.firstLine));
}

// As the install directory's link is followed, a dangling link fails like a missing directory, and
// a link to a file fails like the file itself.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InstallDirectoryKindTest,
    ::testing::Values(
        InstallDirectoryCase{"Missing", nullptr, nullptr, std::errc::no_such_file_or_directory,
                             "status failed with path /.../place"},
        InstallDirectoryCase{"DanglingLink", nullptr, "nowhere",
                             std::errc::no_such_file_or_directory,
                             "status failed with path /.../place"},
        InstallDirectoryCase{"File", "place", nullptr, std::errc::not_a_directory,
                             "The install directory /.../place is not a directory"},
        InstallDirectoryCase{"LinkToAFile", "file", "file", std::errc::not_a_directory,
                             "The install directory /.../place is not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// A warm run asks the system for one status per entry, reads no content and, the cache being
// unchanged, does not write it again.
TEST_F(InstallationInspectorTest, WarmRunReadsOneStatusPerEntryAndKeepsTheCache) {
  makeDirectory("game/sub/deeper");
  // Each file holds its own name, so the three digests differ.
  for (const char* file : {"game/a", "game/sub/b", "game/sub/deeper/c"})
    makeFile(file, file);
  makeLink("a", "game/link");
  std::error_code error;
  (void)inspect(error);
  ASSERT_FALSE(error);
  // Counting starts after the first run, which had to hash the files and write the cache.
  fault_injecting_filesystem counting(fs_);
  const release warm = inspect(counting, error);
  ASSERT_FALSE(error);
  EXPECT_EQ(warm.files.size(), 3u);
  constexpr unsigned kEntries = 6;  // three files, two directories, one link
  EXPECT_EQ(counting.calls(fs_operation::symlink_status), kEntries);
  EXPECT_EQ(counting.calls(fs_operation::status), 1u);  // the install directory
  // Time and size must come from the one status already read, so the calls that ask for them
  // singly stay at zero. The temporary file and the rename are the steps of writing the cache,
  // which has nothing new to store.
  for (const fs_operation none : {fs_operation::last_write_time, fs_operation::file_size,
                                  fs_operation::create_temporary_file_beside,
                                  fs_operation::rename})
    EXPECT_EQ(counting.calls(none), 0u) << static_cast<int>(none);
  EXPECT_EQ(counting.calls(fs_operation::open_file), 1u);  // the cache file
}

TEST_F(InstallationInspectorTest, SecondRunHashesFromTheCache) {
  makeFile("game/big", std::string(100000, 'x'));
  std::error_code error;
  const release first = inspect(error);
  fault_injecting_filesystem counting(fs_);
  const release second = inspect(counting, error);
  EXPECT_EQ(second.files, first.files);
  // Asks about this one file, because the run does open the cache file.
  EXPECT_EQ(counting.calls(fs_operation::open_file, at("game/big")), 0u);
}

// Many files at several depths, more than the walk hands to one lookup: the warm run serves
// every unchanged file from the cache, hashes exactly the changed ones, and gives the release
// that a run without the cache gives.
TEST_F(InstallationInspectorTest, WarmRunOfManyFilesHashesOnlyTheChangedOnes) {
  constexpr int kFiles = 1300;
  // Spreads the files over seven directories and puts each third one a level deeper: 5 gives
  // d5/f5, 641 gives d4/f641 and 1299 gives d4/deep/f1299.
  const auto fileAt = [](int i) {
    return "d" + std::to_string(i % 7) + (i % 3 == 0 ? "/deep/f" : "/f") + std::to_string(i);
  };
  for (int i = 0; i < 7; ++i)
    makeDirectory("game/d" + std::to_string(i) + "/deep");
  for (int i = 0; i < kFiles; ++i)
    makeFile("game/" + fileAt(i), "content " + std::to_string(i));
  std::error_code error;
  (void)inspect(error);
  ASSERT_FALSE(error);
  // The first file, one from the middle and the last, so that changes fall into different parts of
  // the run.
  const std::vector<int> changed = {0, 641, 1299};
  for (const int i : changed) {
    // "changed " is as long as "content ", so the size stays the same and only the modification
    // time can tell the cache that the file is a different one.
    makeFile("game/" + fileAt(i), "changed " + std::to_string(i));
    // The second value is the modification time: 1000, 1641 and 2299 seconds after the epoch.
    // Setting it by hand makes sure it differs from the cached one, even if the file was rewritten
    // within one tick of the clock.
    const timespec times[2] = {{1000, 0}, {1000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native("game/" + fileAt(i)).c_str(), times, 0), 0);
  }
  LogRecorder log;
  const release warm = inspect(error);
  ASSERT_FALSE(error);
  // Uses a cache file that does not exist yet, so each digest is computed from the content, which
  // makes this the release to compare with.
  const release fresh = inspectInstallation(fs_, at("game"), at("fresh.sha1"), error);
  ASSERT_FALSE(error);
  EXPECT_EQ(warm, fresh);
  ASSERT_EQ(warm.files.size(), static_cast<std::size_t>(kFiles));
  for (const int i : changed)
    EXPECT_EQ(warm.files.at(path(fileAt(i))).sha1, sha1OfString("changed " + std::to_string(i)));
  EXPECT_EQ(warm.files.at(path(fileAt(5))).sha1, sha1OfString("content 5"));
  // 1300 lookups less the 3 changed files leave 1297. The fresh run is recorded too but names
  // fresh.sha1, so the line is searched for and not expected to stand alone.
  EXPECT_THAT(messagesOf(log, "Info"),
              Contains("SHA1 cacher /.../game.sha1: 1300 lookups, 1297 from the cache, 3 hashed, "
                       "0 without a digest"));
}

TEST_F(InstallationInspectorTest, OtherFileKindsStopTheWalk) {
  // A FIFO is neither file, directory nor link, so a release has no place for it, and the
  // inspection gives up instead of leaving it out in silence.
  ASSERT_EQ(::mkfifo(native("game/pipe").c_str(), 0600), 0);
  LogRecorder log;
  std::error_code error;
  EXPECT_FALSE(inspect(error).valid);
  EXPECT_THAT(messagesOf(log, "Error"), Contains("/.../pipe is something we can't handle yet\n"));
}

}  // namespace
}  // namespace lanyte

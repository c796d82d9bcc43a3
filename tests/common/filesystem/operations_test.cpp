/*
 * Tests the filesystem's composed operations (creating and removing trees, copying, resolving
 * paths, containment) on a real temporary tree. `fs_` runs the plain cases, and `faulty_`, which
 * wraps it, makes a chosen inner call fail so that the reported error and the remaining files can
 * be checked. EndlessLinks replaces the system altogether for the link limit. Expected paths are
 * built from the canonical form of the tree where links are resolved, as the tree's own location
 * may contain links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "tests/common/filesystem/temp_tree.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"
#include "tests/support/filesystem/unprivileged_child.h"

namespace varnok::filesystem {
namespace {

// Both filesystems act on the same tree, so a test can prepare files through one and provoke
// errors through the other.
class OperationsTest : public TempTreeTest {
 protected:
  fault_injecting_filesystem faulty_{fs_};
};

std::error_code errorOf(std::errc value) { return std::make_error_code(value); }

TEST_F(OperationsTest, CreateDirectoriesMakesEveryMissingLevel) {
  std::error_code ec;
  EXPECT_TRUE(fs_.create_directories(at("a/b/c"), ec)) << ec.message();
  EXPECT_TRUE(present("a/b/c"));
  EXPECT_TRUE(fs_.create_directories(at("a/b/c"), ec));  // already there
  EXPECT_FALSE(ec);

  makeFile("file");
  // A regular file in the middle of the path cannot be passed through, and the error says so
  // instead of reporting a missing entry.
  EXPECT_FALSE(fs_.create_directories(at("file/x/y"), ec));
  EXPECT_EQ(ec, std::errc::not_a_directory);

  // Both levels are new, and each must get the restricted mode, not just the last one.
  EXPECT_TRUE(fs_.create_directories(at("secret/inner"), creation_mode::owner_only, ec));
  EXPECT_EQ(modeOf("secret"), 0700u);
  EXPECT_EQ(modeOf("secret/inner"), 0700u);
}

TEST_F(OperationsTest, CreateDirectoriesOfARelativePathUsesTheCurrentDirectory) {
  std::error_code ec;
  // The path is normalised before anything is created: "rel/x/../y" becomes "rel/y", so "rel/x"
  // must not appear.
  inTree([&] { EXPECT_TRUE(fs_.create_directories(path("rel/x/../y"), ec)); });
  EXPECT_TRUE(present("rel/y"));
  EXPECT_FALSE(present("rel/x"));
}

TEST_F(OperationsTest, RemoveTakesFilesAndLinksButNotDirectories) {
  makeFile("file");
  makeDirectory("dir");
  makeLink(native("dir"), "link");
  std::error_code ec;
  // A missing entry counts as removed, without an error.
  EXPECT_TRUE(fs_.remove(at("missing"), ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs_.remove(at("file"), ec));
  EXPECT_FALSE(present("file"));
  EXPECT_TRUE(fs_.remove(at("link"), ec));
  EXPECT_FALSE(present("link"));
  // Removing the link must leave the directory it points at.
  EXPECT_TRUE(present("dir"));
  EXPECT_FALSE(fs_.remove(at("dir"), ec));
  EXPECT_EQ(ec, std::errc::is_a_directory);
}

TEST_F(OperationsTest, RemoveAllRemovesATreeButNotWhatItsLinksPointAt) {
  makeDirectory("tree/a/b");
  makeFile("tree/a/b/f");
  makeFile("tree/g");
  makeDirectory("outside");
  makeFile("outside/kept");
  makeLink(native("outside"), "tree/a/link");
  // A dangling link has no target to inspect, so removal has to look at the link itself or it
  // would be passed over as missing.
  makeLink(native("gone"), "tree/dangling");
  std::error_code ec;
  EXPECT_TRUE(fs_.remove_all(at("tree"), ec)) << ec.message();
  EXPECT_FALSE(ec);
  EXPECT_FALSE(present("tree"));
  EXPECT_TRUE(present("outside/kept"));
  EXPECT_TRUE(fs_.remove_all(at("tree"), ec));  // already gone
  // A single file is accepted as the root of the removal too.
  EXPECT_TRUE(fs_.remove_all(at("outside/kept"), ec));
  EXPECT_FALSE(present("outside/kept"));
}

TEST_F(OperationsTest, RemoveAllRemovesWhatItCanAndReportsTheEntryThatStayed) {
  makeDirectory("tree/a");
  makeDirectory("tree/stuck");
  makeFile("tree/a/one");
  makeFile("tree/stuck/busy");
  makeFile("tree/stuck/other");
  makeFile("tree/two");
  // One file inside "stuck" refuses to go, which also keeps "stuck" and "tree" from being removed.
  // All that does not lie on that path should still disappear.
  faulty_.inject({fs_operation::remove_file, errorOf(std::errc::device_or_resource_busy),
                  at("tree/stuck/busy")});
  std::error_code ec;
  EXPECT_FALSE(faulty_.remove_all(at("tree"), ec));
  // The busy file's own error, not the directories' "not empty" that follows from it.
  EXPECT_EQ(ec, std::errc::device_or_resource_busy);
  EXPECT_TRUE(present("tree/stuck/busy"));
  // The busy file's neighbour is gone, so the walk went on after the failure.
  EXPECT_FALSE(present("tree/stuck/other"));
  EXPECT_FALSE(present("tree/a"));
  EXPECT_FALSE(present("tree/two"));
}

TEST_F(OperationsTest, RemoveAllAsAnUnprivilegedUserStopsOnlyAtTheProtectedEntry) {
  makeDirectory("tree/a");
  makeDirectory("tree/locked");
  makeFile("tree/a/one");
  makeFile("tree/locked/kept");
  makeFile("tree/two");
  // "tree/locked" and its file are left out of the grants, so the child process can clear
  // everything but those.
  for (const char* granted : {"tree", "tree/a", "tree/a/one", "tree/two"}) {
    ASSERT_TRUE(grantToUnprivileged(native(granted).c_str()));
  }
  // Nobody but root may change the locked directory's entries.
  ASSERT_EQ(::chmod(native("tree/locked").c_str(), 0555), 0);
  const path tree = at("tree");
  // The child reports through its exit code: 1 if the removal claimed success, 2 for a wrong
  // error, 0 for the expected refusal.
  const int result = runUnprivileged([&] {
    std::error_code ec;
    if (fs_.remove_all(tree, ec)) return 1;
    return ec == std::errc::permission_denied ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(present("tree/locked/kept"));
  EXPECT_FALSE(present("tree/a"));
  EXPECT_FALSE(present("tree/two"));
}

TEST_F(OperationsTest, RemoveAllStopsWhenAListingFails) {
  makeDirectory("tree");
  makeFile("tree/one");
  // When the listing itself fails, the remaining entries are unknown. The removal has to give up
  // with the listing's error, and the file it did not get to see stays.
  faulty_.inject({fs_operation::directory_next, errorOf(std::errc::io_error), at("tree")});
  std::error_code ec;
  EXPECT_FALSE(faulty_.remove_all(at("tree"), ec));
  EXPECT_EQ(ec, std::errc::io_error);
  EXPECT_TRUE(present("tree/one"));
}

TEST_F(OperationsTest, CopyFileReplacesTheTargetThroughATemporaryFile) {
  // Large enough to need several reads and writes, so the copy loop is exercised beyond its first
  // round.
  const std::string big(100'000, 'b');
  makeFile("source", big);
  makeFile("target", "old");
  std::error_code ec;
  EXPECT_TRUE(faulty_.copy_file(at("source"), at("target"), false, ec)) << ec.message();
  EXPECT_EQ(contentOf("target"), big);
  EXPECT_FALSE(present("target.tmp"));
  // Exactly one rename of the temporary file shows that the target was replaced in one step and
  // not written in place.
  EXPECT_EQ(faulty_.calls(fs_operation::rename, at("target.tmp")), 1u);
  // With the executable flag off, none of the three execute bits may be set; with it on, the check
  // below asks for the owner's bit.
  EXPECT_EQ(modeOf("target") & 0111, 0u);

  EXPECT_TRUE(fs_.copy_file(at("source"), at("tool"), true, ec));
  EXPECT_EQ(modeOf("tool") & 0100, 0100u);
}

// A single point at which the copy is made to fail. `relative` depends on the operation: reads are
// planned on the source, writes, flush and rename on the temporary file.
struct CopyFaultCase {
  const char* name;
  fs_operation operation;
  const char* relative;  // the path the fault is planned for
  unsigned onCall;
};

class CopyFileFaultTest : public OperationsTest,
                          public ::testing::WithParamInterface<CopyFaultCase> {};

TEST_P(CopyFileFaultTest, AFailedCopyLeavesNeitherATemporaryFileNorAChangedTarget) {
  const CopyFaultCase& c = GetParam();
  makeFile("source", std::string(100'000, 'n'));
  makeFile("target", "old");
  // With ThirdWrite, for example, two writes have already reached "target.tmp" when the error
  // comes, so there is a partly written file to clean up.
  faulty_.inject({c.operation, errorOf(std::errc::no_space_on_device), at(c.relative), c.onCall});
  std::error_code ec;
  EXPECT_FALSE(faulty_.copy_file(at("source"), at("target"), false, ec));
  EXPECT_EQ(ec, std::errc::no_space_on_device);
  // The old content survives because the target is not touched before the rename.
  EXPECT_EQ(contentOf("target"), "old");
  EXPECT_EQ(namesIn(), (std::vector<std::string>{"source", "target"}));
  // One open of the source means the copy was not retried after the failure.
  EXPECT_EQ(faulty_.calls(fs_operation::open_file, at("source")), 1u);
}

// The cases follow the copy in order, from creating the temporary file to the final rename, so
// each stage's clean-up is covered.
INSTANTIATE_TEST_SUITE_P(
    Faults, CopyFileFaultTest,
    ::testing::Values(CopyFaultCase{"CreateTemporary", fs_operation::create_temporary_file_beside,
                                    "target", 0},
                      CopyFaultCase{"FirstWrite", fs_operation::write, "target.tmp", 1},
                      CopyFaultCase{"ThirdWrite", fs_operation::write, "target.tmp", 3},
                      CopyFaultCase{"SecondRead", fs_operation::read, "source", 2},
                      CopyFaultCase{"FlushTemporary", fs_operation::flush_file, "target.tmp", 0},
                      CopyFaultCase{"Rename", fs_operation::rename, "target.tmp", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OperationsTest, CopyOfAMissingSourceTouchesNothing) {
  makeFile("target", "old");
  std::error_code ec;
  EXPECT_FALSE(fs_.copy_file(at("missing"), at("target"), false, ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(contentOf("target"), "old");
  // The listing shows that no temporary file was left behind either.
  EXPECT_EQ(namesIn(), (std::vector<std::string>{"target"}));
}

TEST_F(OperationsTest, CanonicalResolvesLinksAndNeedsAnExistingPath) {
  makeDirectory("real/inner");
  // This link's target is relative and must be resolved from the link's own directory; the next
  // one is absolute.
  makeLink("real", "rel-link");
  makeLink(native("real/inner"), "abs-link");
  std::error_code ec;
  const path real = fs_.canonical(at("real"), ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(fs_.canonical(at("rel-link/inner"), ec), real / "inner");
  // The link is followed before ".." is applied: abs-link leads to real/inner, whose parent is
  // real. Plain text normalisation would give the tree's root instead.
  EXPECT_EQ(fs_.canonical(at("abs-link/.."), ec), real);
  EXPECT_FALSE(ec);
  // ".." after a link leads to the parent of the link's target, for relative paths too.
  inTree([&] { EXPECT_EQ(fs_.canonical(path("abs-link/.."), ec), real); });

  EXPECT_TRUE(fs_.canonical(at("missing"), ec).empty());
  // Compares the exact code and category, not just an equivalent condition.
  EXPECT_EQ(ec, std::error_code(ENOENT, std::generic_category()));
}

TEST_F(OperationsTest, CanonicalOfALinkCycleEndsWithAnError) {
  makeLink("b", "a");
  makeLink("a", "b");
  // This link grows as it is followed: self becomes self/x, then self/x/x, so the same path does
  // not come round again as it does with a and b.
  makeLink("self/x", "self");
  std::error_code ec;
  EXPECT_TRUE(fs_.canonical(at("a"), ec).empty());
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(fs_.canonical(at("self/y"), ec).empty());
  // Any error will do here, whereas the plain cycle above must report too many links.
  EXPECT_TRUE(ec);
}

// Every name is a directory link to itself, which the system's own check would not see.
class EndlessLinks : public base_filesystem {
 public:
  path current_path(std::error_code& ec) override {
    ec.clear();
    return path("/");
  }
  // Claims that each path exists, so canonical() cannot stop early with a missing entry and has to
  // run into its own limit.
  file_status status(const path&, std::error_code& ec) override {
    ec.clear();
    return {file_type::directory};
  }
  file_status symlink_status(const path& p, std::error_code& ec) override {
    ec.clear();
    // The root has no components and stays a directory; without that exception there would be no
    // fixed place to start from.
    return {p.has_components() ? file_type::symlink : file_type::directory};
  }
  path read_symlink(const path& p, std::error_code& ec) override {
    ec.clear();
    ++followed;
    // The target is the link's own name, relative to its directory, so following "/loop" leads
    // back to "/loop".
    return path(p.filename());
  }
  int followed = 0;
};

// The count is checked along with the error: 40 links are read, and the operation gives up without
// reading another.
TEST(CanonicalBoundTest, FollowsAtMostFortyLinks) {
  EndlessLinks endless;
  std::error_code ec;
  EXPECT_TRUE(endless.canonical(path("/loop"), ec).empty());
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(endless.followed, 40);
}

TEST_F(OperationsTest, WeaklyCanonicalResolvesTheExistingHeadAndKeepsTheMissingTail) {
  makeDirectory("existing");
  makeLink("existing", "link");
  std::error_code ec;
  const path existing = fs_.canonical(at("existing"), ec);
  EXPECT_EQ(fs_.weakly_canonical(at("existing/missing/file"), ec),
            existing / "missing" / "file");
  // The link is resolved although the path beyond it is missing, so the result starts with the
  // real directory.
  EXPECT_EQ(fs_.weakly_canonical(at("link/missing/file"), ec), existing / "missing" / "file");
  // Within the missing tail ".." cancels the name before it: link/missing/../other becomes
  // existing/other.
  EXPECT_EQ(fs_.weakly_canonical(at("link/missing/../other"), ec), existing / "other");
  EXPECT_EQ(fs_.weakly_canonical(at("existing"), ec), existing);
  EXPECT_FALSE(ec);
  // Nothing of a relative path exists: only lexical normalisation.
  EXPECT_EQ(fs_.weakly_canonical(path("no-such-head/x/../y"), ec), path("no-such-head/y"));
}

TEST_F(OperationsTest, WeaklyCanonicalStopsAtAStatusError) {
  makeDirectory("existing");
  // The path being asked about is neither present nor known to be missing. Treating the error as
  // missing would return an unverified path, so the result must be empty.
  faulty_.inject({fs_operation::status, errorOf(std::errc::permission_denied),
                  at("existing/missing")});
  std::error_code ec;
  EXPECT_TRUE(faulty_.weakly_canonical(at("existing/missing/file"), ec).empty());
  EXPECT_EQ(ec, std::errc::permission_denied);
}

struct ContainsCase {
  const char* name;
  const char* directory;
  const char* inner;
  bool expected;
};

class ContainsTest : public OperationsTest, public ::testing::WithParamInterface<ContainsCase> {
 protected:
  void SetUp() override {
    // The base set-up runs first, since the helpers below need its tree.
    OperationsTest::SetUp();
    makeDirectory("Games/x");
    // Differs from "Games" in case only, so the fixture needs a case-sensitive filesystem.
    makeDirectory("games");
    makeLink("Games/x", "shortcut");
    // Dangling links: a write through one creates the file where it points.
    makeLink(native("outside/planted"), "Games/x/escape");
    makeLink("../../outside-too", "Games/x/relative-escape");
    makeLink("kept", "Games/x/stays");
    // These two point at each other and are used by the loop test alone.
    makeLink("loop-b", "Games/loop-a");
    makeLink("loop-a", "Games/loop-b");
  }
};

TEST_P(ContainsTest, ComparesWeaklyCanonicalFormsByteWise) {
  const ContainsCase& c = GetParam();
  std::error_code ec;
  EXPECT_EQ(fs_.contains(at(c.directory), at(c.inner), ec), c.expected);
  // Being outside is an ordinary answer, so even the false cases must leave the error clear.
  EXPECT_FALSE(ec);
}

// Names are compared component by component, so "Games2/x" is not inside "Games" although the text
// begins alike. "shortcut/file" resolves to Games/x/file and counts as inside. "relative-escape"
// resolves from Games/x through "../../outside-too" to a name beside Games, so it is outside,
// while "stays" leads to Games/x/kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainsTest,
    ::testing::Values(ContainsCase{"Inside", "Games", "Games/x/y", true},
                      ContainsCase{"ItselfCounts", "Games", "Games", true},
                      ContainsCase{"ParentIsNotInside", "Games/x", "Games", false},
                      ContainsCase{"CaseSensitive", "Games", "games/x", false},
                      ContainsCase{"NamePrefixIsNotInside", "Games", "Games2/x", false},
                      ContainsCase{"DotDotLeavesIt", "Games", "Games/x/../../other", false},
                      ContainsCase{"ThroughALink", "Games", "shortcut/file", true},
                      ContainsCase{"DanglingLinkOutside", "Games", "Games/x/escape", false},
                      ContainsCase{"BelowDanglingLinkOutside", "Games", "Games/x/escape/f", false},
                      ContainsCase{"DanglingRelativeLinkOutside", "Games",
                                   "Games/x/relative-escape", false},
                      ContainsCase{"DanglingLinkInside", "Games", "Games/x/stays", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContainsTest, ALoopOfDanglingLinksIsAnError) {
  std::error_code ec;
  // False alone would look like an ordinary "not inside"; the error code is what tells the caller
  // that no answer was found.
  EXPECT_FALSE(fs_.contains(at("Games"), at("Games/loop-a/file"), ec));
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
}

TEST_F(OperationsTest, AbsoluteAgainstABase) {
  std::error_code ec;
  // A rooted path ignores the base.
  EXPECT_EQ(fs_.absolute(path("/rooted/x"), at("base"), ec), path("/rooted/x"));
  EXPECT_EQ(fs_.absolute(path("a/b"), at("base"), ec), at("base/a/b"));
  // A relative base is itself completed with the current directory, so the result is absolute in
  // this case too.
  EXPECT_EQ(fs_.absolute(path("a"), path("relative-base"), ec),
            fs_.current_path(ec) / "relative-base" / "a");
}

TEST_F(OperationsTest, IsWritableOrParentWritableClimbsToAnExistingAncestor) {
  std::error_code ec;
  // Neither "missing" nor "deeper" exists, so the answer comes from the tree's root, the nearest
  // ancestor that does.
  EXPECT_TRUE(fs_.isWritableOrParentWritable(at("missing/deeper/file"), ec));
  // The fault is planned on the root alone. That it shows up in the result proves the climb ended
  // there, and that the error is passed on with the false answer.
  faulty_.inject({fs_operation::is_writable, errorOf(std::errc::read_only_file_system), at("")});
  EXPECT_FALSE(faulty_.isWritableOrParentWritable(at("missing/deeper/file"), ec));
  EXPECT_EQ(ec, std::errc::read_only_file_system);
}

}  // namespace
}  // namespace varnok::filesystem

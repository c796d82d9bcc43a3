/*
 * Checks the plan that computeUpdateSolution makes to turn one release into another, by comparing
 * its planText rendering with expected text. Table cases build both releases from short
 * ReleaseSpec literals, one test takes the usable sources away from a target, and the last one
 * inspects a real tree on disk and plans against a parsed manifest. In the expected strings
 * downloads come first, then removals, then creations, so they fix the order of the steps as well
 * as their content.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/src/lanyte/InstallationInspector.h"
#include "common/src/lanyte/Release.h"
#include "common/src/lanyte/UpdateSolution.h"
#include "tests/common/filesystem/temp_tree.h"
#include "tests/common/lanyte/PlanText.h"

namespace lanyte {
namespace {

using varnok::filesystem::path;

const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
// Digest of the compressed download of kB. It differs from kB so that the plan text shows which of
// the two is used where.
const std::string kZ = "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz";

// Builds releases for the plan table.
struct ReleaseSpec {
  std::vector<std::string> directories;
  std::vector<std::pair<std::string, file_entry>> files;
  std::vector<std::pair<std::string, std::string>> links;
  // False on either side of a case must give the plan text "invalid".
  bool valid = true;

  // Copies the spec as it stands and adds no parent directories and no ".", so cases can describe
  // incomplete trees.
  release build() const {
    release r;
    r.valid = valid;
    for (const std::string& directory : directories)
      r.directories.insert(path(directory));
    for (const auto& [file, entry] : files) {
      r.files[path(file)] = entry;
      // Every content has a raw source and, for kB, a smaller LZMA one.
      ContentSource raw;
      raw.sha1 = entry.sha1;
      raw.url = "http://c/" + entry.sha1.substr(0, 4);
      raw.size = static_cast<std::uint32_t>(entry.size);
      // Keyed by the content digest, so two files with the same content share one entry, as in
      // SharedContentIsDownloadedOnce.
      r.sources[entry.sha1].insert(raw);
      if (entry.sha1 == kB) {
        ContentSource lzma = raw;
        lzma.compression = Compression::Lzma;
        // The source carries the digest of the bytes to download, while the map key stays the
        // digest of the unpacked content.
        lzma.sha1 = kZ;
        lzma.url += ".lzma";
        lzma.size = 1;
        r.sources[entry.sha1].insert(lzma);
      }
    }
    for (const auto& [link, target] : links)
      r.links[path(link)] = path(target);
    return r;
  }
};

struct PlanCase {
  const char* name;
  ReleaseSpec current;
  ReleaseSpec target;
  std::string plan;
};

class UpdateSolutionTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(UpdateSolutionTest, Plans) {
  const PlanCase& c = GetParam();
  // The staging directory "st" prefixes each staged file, which is named by its content digest
  // even when the download is compressed: kB arrives as kZ but is stored as st/ plus kB.
  EXPECT_EQ(planText(computeUpdateSolution(path("st"), c.current.build(), c.target.build())),
            c.plan);
}

// Copies kA during static initialisation, so it must stay below the digests.
const ReleaseSpec kTree{{".", "a"}, {{"a/x", {kA, false, 5}}}, {{"l", "a/x"}}};

// An empty plan string means a valid plan without steps, unlike "invalid". Steps on directories
// and links, and permission changes, show size 4096 whatever the file size: the flag change of a 5
// byte file shows 4096. In the case about one depth, a/z must come before a-b/c although plain
// text order would reverse them, because '-' sorts before '/'. Names become part of the gtest
// names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSolutionTest,
    ::testing::Values(
        PlanCase{"IdenticalReleasesNeedNothing", kTree, kTree, ""},
        PlanCase{"FreshInstall", {{}, {}, {}}, {{".", "a"}, {{"a/x", {kA, false, 5}}}, {}},
                 "download Raw " + kA + " " + kA + " 5 http://c/aaaa -> st/" + kA +
                     "\n"
                     "MKDIR . size 4096\n"
                     "MKDIR a size 4096\n"
                     "COPY_FILE a/x from st/" + kA + " sha1 " + kA + " size 5\n"},
        PlanCase{"ChangedFileIsDeletedThenWritten",
                 {{"."}, {{"f", {kA, false, 5}}}, {}},
                 {{"."}, {{"f", {kB, true, 9}}}, {}},
                 "download Lzma " + kB + " " + kZ + " 1 http://c/bbbb.lzma -> st/" + kB +
                     "\n"
                     "DELETE_FILE f size 5\n"
                     "DECOMPRESS f from st/" + kB + " sha1 " + kB + " executable size 9\n"},
        PlanCase{"SharedContentIsDownloadedOnce",
                 {{"."}, {}, {}},
                 {{"."}, {{"one", {kB, false, 9}}, {"two", {kB, false, 9}}}, {}},
                 "download Lzma " + kB + " " + kZ + " 1 http://c/bbbb.lzma -> st/" + kB +
                     "\n"
                     "DECOMPRESS one from st/" + kB + " sha1 " + kB + " size 9\n"
                     "DECOMPRESS two from st/" + kB + " sha1 " + kB + " size 9\n"},
        PlanCase{"OnlyTheExecutableFlagChanged",
                 {{"."}, {{"f", {kA, false, 5}}}, {}},
                 {{"."}, {{"f", {kA, true, 5}}}, {}},
                 "SET_PERMISSIONS f sha1 " + kA + " executable size 4096\n"},
        PlanCase{"DirectoriesGoDeepestFirstAfterTheirFiles",
                 {{".", "a", "a/b"}, {{"a/b/f", {kA, false, 5}}}, {}},
                 {{"."}, {}, {}},
                 "DELETE_FILE a/b/f size 5\nRMDIR a/b size 4096\nRMDIR a size 4096\n"},
        // Within one depth by the components from the first: a before a-b below them too.
        PlanCase{"DirectoriesOfOneDepthGoByTheirFirstComponents",
                 {{".", "a", "a-b", "a/z", "a-b/c"}, {}, {}},
                 {{".", "b", "b-c", "b/z", "b-c/a"}, {}, {}},
                 "RMDIR a/z size 4096\nRMDIR a-b/c size 4096\nRMDIR a size 4096\n"
                 "RMDIR a-b size 4096\nMKDIR b size 4096\nMKDIR b-c size 4096\n"
                 "MKDIR b/z size 4096\nMKDIR b-c/a size 4096\n"},
        PlanCase{"UnreadableDigestIsReplaced",
                 {{"."}, {{"f", {"", false, 5}}}, {}},
                 {{"."}, {{"f", {kA, false, 5}}}, {}},
                 "download Raw " + kA + " " + kA + " 5 http://c/aaaa -> st/" + kA +
                     "\n"
                     "DELETE_FILE f size 5\n"
                     "COPY_FILE f from st/" + kA + " sha1 " + kA + " size 5\n"},
        PlanCase{"ChangedLinkIsRemovedThenCreated",
                 {{"."}, {}, {{"l", "x"}, {"old", "y"}}},
                 {{"."}, {}, {{"l", "z"}}},
                 "DELETE_FILE l size 4096\nDELETE_FILE old size 4096\n"
                 "CREATE_SYMLINK z from l size 4096\n"},
        // The install directory is never deleted, removed or replaced by a directory of its own.
        PlanCase{"InstallDirectoryAsLinkIsNoPlan", {{}, {}, {{".", "../disk/game"}}}, kTree,
                 "invalid\n"},
        PlanCase{"InstallDirectoryAsFileIsNoPlan", {{}, {{".", {kA, false, 5}}}, {}}, kTree,
                 "invalid\n"},
        PlanCase{"TargetWithoutTheInstallDirectoryKeepsIt", {{".", "a"}, {}, {}}, {{}, {}, {}},
                 "RMDIR a size 4096\n"},
        PlanCase{"InvalidCurrent", {{"."}, {}, {}, false}, kTree, "invalid\n"},
        PlanCase{"InvalidTarget", kTree, {{"."}, {}, {}, false}, "invalid\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A target content without any source that may be downloaded is copied from a staged file that
// no download fills (the installer's copy then fails).
TEST(UpdateSolutionEdgeTest, ContentWithoutDownloadableSource) {
  release target = ReleaseSpec{{"."}, {{"f", {kA, false, 5}}}, {}}.build();
  for (auto& [sha1, sources] : target.sources) {
    // A copy, because the assignment below discards the element it was taken from.
    ContentSource other = *sources.begin();
    other.kind = 1;
    sources = {other};
  }
  EXPECT_EQ(planText(computeUpdateSolution(path("st"), ReleaseSpec{{"."}, {}, {}}.build(), target)),
            "COPY_FILE f from st/" + kA + " sha1 " + kA + " size 5\n");
}

// Tree v1 on disk, inspected, planned against the files manifest of v2.
class UpdateSolutionSnapshotTest : public varnok::filesystem::TempTreeTest {};

// The expected text is a fixture of its own, so a change to the tree below needs a matching change
// in plan-v1-v2.txt.
TEST_F(UpdateSolutionSnapshotTest, PlanFromTreeV1ToManifestV2) {
  struct TreeFile {
    const char* path;
    const char* content;
    bool executable;
  };
  const TreeFile v1[] = {
      {"game/a/z.txt", "a-z", false},         {"game/z/a.txt", "z-a", false},
      {"game/bin/game", "game v1", true},     {"game/bin/tool", "tool", false},
      {"game/data/changed.txt", "old", false}, {"game/data/removed.txt", "bye", false},
      {"game/data/same.txt", "same", false},   {"game/emptied/gone.txt", "gone", false},
  };
  for (const TreeFile& file : v1) {
    // The same parent comes up several times, game/data for three files, so makeDirectory has to
    // accept a directory that exists.
    makeDirectory(path(file.path).parent_path().string());
    makeFile(file.path, file.content);
    ::chmod(native(file.path).c_str(), file.executable ? 0755 : 0644);
  }
  // These hold no files, so the loop above does not make them.
  for (const char* directory : {"game/a/y", "game/b/x", "game/old/empty"})
    makeDirectory(directory);
  // A relative link target counts from the directory of the link, so this one leads to
  // game/bin/game.
  makeLink("game", "game/bin/latest");

  std::error_code error;
  const release current = inspectInstallation(fs_, at("game"), at("game.sha1"), error);
  ASSERT_FALSE(error);
  // Stops here because an invalid release would only show up below as the plan "invalid", which
  // hides the cause.
  ASSERT_TRUE(current.valid);

  std::ifstream manifest(std::string(QUILL_LANYTE_FIXTURES) + "/files-v2.json");
  const release target = parseRelease(std::string(std::istreambuf_iterator<char>(manifest), {}));
  ASSERT_TRUE(target.valid);

  std::ifstream expected(std::string(QUILL_LANYTE_FIXTURES) + "/plan-v1-v2.txt");
  // A fixture that cannot be opened reads as empty text, which equals a plan without steps, so the
  // comparison fails as long as the plan has any.
  EXPECT_EQ(planText(computeUpdateSolution(path("staging"), current, target)),
            std::string(std::istreambuf_iterator<char>(expected), {}));
}

}  // namespace
}  // namespace lanyte

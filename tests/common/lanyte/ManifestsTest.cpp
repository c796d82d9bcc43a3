/*
 * Checks how manifest JSON is parsed, how a release is picked from a parsed list and how the
 * location of a hashed manifest is built. Small helpers wrap a fragment of JSON into a full
 * document, so that each case shows only the part that matters. Parse failures are judged by the
 * return value and by the exact log lines and reports a LogRecorder collects, which pins the
 * wording and the line and column numbers. The selection and path tests call plain functions and
 * compare only their results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/src/lanyte/Manifests.h"
#include "common/src/lanyte/Release.h"
#include "common/src/lanyte/ReleaseSelection.h"
#include "common/src/lanyte/SelectionStrategy.h"
#include "tests/common/lanyte/LogMessages.h"

namespace lanyte {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr char kRelease[] = R"({"availability": {"group": 7, "progress": 6},
  "manifest": {"sha1": "0123456789abcdef0123456789abcdef01234567", "size": 12, "url": "http://m"},
  "version": {"name": "1.2.0", "released": "2024-01-01"}})";

// The argument is pasted between the array brackets, so it may hold several releases separated by
// commas, as the UnknownKeyInOneRelease case does to get an error at index 1.
std::string productWith(const std::string& release) {
  return R"({"torvanel": [)" + release + "]}";
}

// The entry is stored under the key "a.txt", which is why expected error paths contain
// files[a.txt].
std::string filesWith(const std::string& entry) {
  return R"({"files": {"a.txt": )" + entry + "}}";
}

// The raw string runs over two lines, and the indentation of the second one counts. In the
// SecondDocument case that line is 52 characters long once filesWith has closed it, so the extra
// "{}" is reported at column 53. Reindenting this text changes that expectation.
std::string fileOfType(const std::string& type) {
  return filesWith(R"({"type": ")" + type +
                   R"(", "downloads": {"raw": {"sha1": "0123456789abcdef0123456789abcdef01234567",
                   "size": 3, "url": "http://c"}}})");
}

// An accepted document has an empty errorLines. A rejected one may have an empty list too, as the
// empty product manifest does, so accepted and errorLines are checked separately.
struct DocumentCase {
  const char* name;
  bool filesManifest;  // read with parseRelease, else parseReleaseManifest
  std::string text;
  bool accepted;
  std::vector<std::string> errorLines;  // the exact "Error parsing manifest: " lines
};

class ManifestDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ManifestDocumentTest, AcceptsOrRejectsWholeDocument) {
  const DocumentCase& c = GetParam();
  // The recorder is created before the parse and is not passed to it, so it has to be in place
  // when the parser logs.
  LogRecorder log;
  bool accepted = false;
  // The two functions signal failure differently: parseRelease returns an object with a valid
  // flag, parseReleaseManifest an optional that stays empty.
  if (c.filesManifest) {
    accepted = parseRelease(c.text).valid;
  } else {
    accepted = parseReleaseManifest(c.text).has_value();
  }
  EXPECT_EQ(accepted, c.accepted);
  // No level is given, so lines of every level are compared and an unexpected warning or info line
  // fails the test as well.
  EXPECT_THAT(messagesOf(log), ElementsAreArray(c.errorLines));
  // Every rejection is also a crash-report event.
  EXPECT_EQ(log.reports().size(), c.errorLines.size());
}

// Expected errors come in two forms. Text that breaks the JSON rules is reported by line and
// column: in DuplicateKey the second "name" starts at column 41. Well-formed JSON that does not
// fit the types is reported by a path such as [torvanel][1].version.nmae. The same key written
// twice is therefore a syntax error, while "sha1" beside "SHA1" passes that stage and fails as two
// values for one field. A number with a fraction is refused by position, but 100.0 counts as an
// integer. Both parse functions name ProductManifest.json in their messages.
INSTANTIATE_TEST_SUITE_P(
    Documents, ManifestDocumentTest,
    ::testing::Values(
        DocumentCase{"EmptyProductManifest", false, "", false, {}},
        DocumentCase{"EmptyFilesManifest",
                     true,
                     "",
                     false,
                     {"Error parsing manifest: ProductManifest.json: * Line 1, Column 1\n"
                      "  Syntax error: value, object or array expected.\n"
                      "* Line 1, Column 1\n"
                      "  A valid JSON document must be either an array or an object value.\n"}},
        DocumentCase{"NotJson",
                     false,
                     "{nope",
                     false,
                     {"Error parsing manifest: ProductManifest.json: * Line 1, Column 2\n"
                      "  Missing '}' or object member name\n"}},
        DocumentCase{"WholeRelease", false, productWith(kRelease), true, {}},
        DocumentCase{"UnknownKeyInOneRelease",
                     false,
                     productWith(std::string(kRelease) + R"(, {"version": {"nmae": "x"}})"),
                     false,
                     {"Error parsing manifest: ProductManifest.json[torvanel][1].version.nmae: "
                      "Unknown key"}},
        DocumentCase{"DuplicateKey",
                     false,
                     productWith(R"({"version": {"name": "a", "name": "b"}})"),
                     false,
                     {"Error parsing manifest: ProductManifest.json: * Line 1, Column 41\n"
                      "  Duplicate key: 'name'\n"}},
        DocumentCase{"UpperCaseMemberKey", false,
                     productWith(R"({"manifest": {"SHA1": "abc"}})"), true, {}},
        DocumentCase{"TwoSpellingsOfOneField",
                     false,
                     productWith(R"({"manifest": {"sha1": "abc", "SHA1": "abc"}})"),
                     false,
                     {"Error parsing manifest: ProductManifest.json[torvanel][0].manifest.sha1: "
                      "Field has multiple values"}},
        DocumentCase{"NegativeGroup",
                     false,
                     productWith(R"({"availability": {"group": -1}})"),
                     false,
                     {"Error parsing manifest: ProductManifest.json[torvanel][0].availability."
                      "group: Value out of range"}},
        DocumentCase{"ProgressBeyond32Bits",
                     false,
                     productWith(R"({"availability": {"progress": 4294967296}})"),
                     false,
                     {"Error parsing manifest: ProductManifest.json[torvanel][0].availability."
                      "progress: Value out of range"}},
        DocumentCase{"SymlinkIsNoType",
                     true,
                     filesWith(R"({"type": "Symlink", "target": "b"})"),
                     false,
                     {"Error parsing manifest: ProductManifest.json.files[a.txt].type: Invalid "
                      "enum value"}},
        DocumentCase{"TypeLowerCase", true, fileOfType("file"), true, {}},
        DocumentCase{"TypeUpperCase", true, fileOfType("FILE"), true, {}},
        DocumentCase{"TypeAsNamed", true, fileOfType("File"), true, {}},
        DocumentCase{"TrailingText",
                     false,
                     productWith(kRelease) + " x",
                     false,
                     {"Error parsing manifest: ProductManifest.json: * Line 3, Column 61\n"
                      "  Extra non-whitespace after JSON value.\n"}},
        DocumentCase{"SecondDocument",
                     true,
                     fileOfType("File") + "{}",
                     false,
                     {"Error parsing manifest: ProductManifest.json: * Line 2, Column 53\n"
                      "  Extra non-whitespace after JSON value.\n"}},
        DocumentCase{"LineComment",
                     true,
                     "// files\n" + fileOfType("File"),
                     false,
                     {"Error parsing manifest: ProductManifest.json: * Line 1, Column 1\n"
                      "  Syntax error: value, object or array expected.\n"
                      "* Line 2, Column 1\n"
                      "  Extra non-whitespace after JSON value.\n"}},
        DocumentCase{"BlockComment",
                     false,
                     R"({"torvanel": /* list */ []})",
                     false,
                     {"Error parsing manifest: ProductManifest.json: * Line 1, Column 14\n"
                      "  Syntax error: value, object or array expected.\n"}},
        DocumentCase{"ArrayRoot",
                     true,
                     "[]",
                     false,
                     {"Error parsing manifest: ProductManifest.json: Expected object"}},
        DocumentCase{"StringRoot",
                     false,
                     R"("torvanel")",
                     false,
                     {"Error parsing manifest: ProductManifest.json: * Line 1, Column 1\n"
                      "  A valid JSON document must be either an array or an object value.\n"}},
        DocumentCase{"FractionalSize",
                     true,
                     filesWith(R"({"downloads": {"raw": {"sha1": "0123456789abcdef0123456789abcdef01234567",
                               "size": 3.5, "url": "http://c"}}})"),
                     false,
                     {"Error parsing manifest: ProductManifest.json: * Line 2, Column 40\n"
                      "  Number with a fraction where an integer is expected\n"}},
        DocumentCase{"FractionalProgress",
                     false,
                     productWith(R"({"availability": {"progress": 99.9}})"),
                     false,
                     {"Error parsing manifest: ProductManifest.json: * Line 1, Column 45\n"
                      "  Number with a fraction where an integer is expected\n"}},
        DocumentCase{"WholeRealIsAnInteger", false,
                     productWith(R"({"availability": {"progress": 100.0}})"), true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestTest, ReadsEveryFieldOfAProductManifest) {
  const product parsed = parseReleaseManifest(productWith(kRelease));
  // A fatal check, because the lines below reach into the optional, which must hold a value.
  ASSERT_TRUE(parsed.has_value());
  const Release& release = parsed->at("torvanel").at(0);
  EXPECT_EQ(release.availability.group, 7u);
  EXPECT_EQ(release.availability.progress, 6);
  EXPECT_EQ(release.manifest.sha1, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(release.manifest.size, 12u);
  EXPECT_EQ(release.manifest.url, "http://m");
  EXPECT_EQ(release.version.name, "1.2.0");
  EXPECT_EQ(release.version.released, "2024-01-01");
}

TEST(ManifestTest, MemberKeysIgnoreCase) {
  // Both the outer key and the nested one differ in case from the field names. The three-character
  // sha1 is accepted as well, so parsing does not enforce the length of a digest.
  const product parsed = parseReleaseManifest(productWith(R"({"Manifest": {"SHA1": "abc"}})"));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->at("torvanel").at(0).manifest.sha1, "abc");
}

// The outer key is the platform, the next one the product. One recorder covers all three parses
// and exactly one line is expected, so the empty text must be rejected without logging. The error
// path shows the extra level as [linux][torvanel][0].
TEST(ManifestTest, AllPlatformsManifestIsOneLevelDeeper) {
  LogRecorder log;
  EXPECT_FALSE(parseProductAllPlatforms("").has_value());
  const product_all_platforms parsed =
      parseProductAllPlatforms(R"({"linux": )" + productWith(kRelease) + "}");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->at("linux").at("torvanel").size(), 1u);
  EXPECT_FALSE(parseProductAllPlatforms(R"({"linux": {"torvanel": [{"x": 1}]}})").has_value());
  EXPECT_THAT(messagesOf(log),
              ElementsAreArray({"Error parsing manifest: ProductManifest.json[linux][torvanel][0].x: "
                                "Unknown key"}));
}

// Map keys are data: "files" keys that differ only in case are two entries.
TEST(ManifestTest, FileKeysAreComparedExactly) {
  // Calls the parseManifest template directly. Each entry has only a type, which is enough for a
  // directory to be accepted.
  const auto manifest = parseManifest<ReleaseManifest>(
      R"({"files": {"A": {"type": "directory"}, "a": {"type": "directory"}}})");
  ASSERT_TRUE(manifest.has_value());
  // files is an optional inside the manifest, so it needs its own check before its size is read.
  ASSERT_TRUE(manifest->files.has_value());
  EXPECT_EQ(manifest->files->size(), 2u);
}

// Fills only the rollout values and the name by which a test recognizes the chosen release; the
// other fields keep their defaults.
Release releaseWith(std::uint32_t group, std::int32_t progress, const std::string& name) {
  Release release;
  release.availability.group = group;
  release.availability.progress = progress;
  release.version.name = name;
  return release;
}

struct SelectionCase {
  const char* name;
  std::vector<Release> releases;
  // Kept as a plain integer rather than the enum, so that cases can pass values such as 17 and -3
  // that are meant to match no strategy.
  std::int32_t strategy;
  std::uint32_t deviceValue;
  const char* expected;  // version name; null for no release
};

class SelectReleaseTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectReleaseTest, PicksTheExpectedRelease) {
  const SelectionCase& c = GetParam();
  // The result is a pointer, null when there is nothing to choose, so the name is read only after
  // the fatal null check.
  const Release* chosen = selectRelease(c.releases, c.strategy, c.deviceValue);
  if (c.expected == nullptr) {
    EXPECT_EQ(chosen, nullptr);
  } else {
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->version.name, c.expected);
  }
}

// The enum values are converted once here because both the cases and selectRelease take the
// strategy as an integer.
constexpr auto kStable = static_cast<std::int32_t>(SelectionStrategy::STABLE_VERSIONS);
constexpr auto kSnapshots = static_cast<std::int32_t>(SelectionStrategy::SNAPSHOTS);
constexpr auto kExperiment = static_cast<std::int32_t>(SelectionStrategy::CONTROLLED_EXPERIMENT);

// The stable strategy takes the first release whose progress is 100 or negative: with 50, -1 and
// 100 it stops at the second. The snapshot strategy takes the first release whatever its progress.
// The experiment strategy also weighs group and device value: for group 7 and device 2, progress 6
// lets the device in and 5 does not. If no release qualifies, the last one is returned, so only an
// empty list gives null. Unknown strategies are run with the same releases as the experiment cases
// and must give the same answers.
INSTANTIATE_TEST_SUITE_P(
    Strategies, SelectReleaseTest,
    ::testing::Values(
        SelectionCase{"EmptyList", {}, kStable, 0, nullptr},
        // Exactly 100 qualifies: the release after it is not the fallback's last one.
        SelectionCase{"StableTakesTheFirstAtOneHundred",
                      {releaseWith(0, 99, "a"), releaseWith(0, 100, "b"), releaseWith(0, 99, "c")},
                      kStable, 0, "b"},
        SelectionCase{"StableSkipsPartialRollouts",
                      {releaseWith(0, 0, "a"), releaseWith(0, 50, "b"), releaseWith(0, 100, "c")},
                      kStable, 0, "c"},
        SelectionCase{"SnapshotsTakeTheFirstEvenUnreleased",
                      {releaseWith(0, 0, "a"), releaseWith(0, 50, "b"), releaseWith(0, 100, "c")},
                      kSnapshots, 0, "a"},
        SelectionCase{"ExperimentInsideRollout",
                      {releaseWith(7, 6, "a"), releaseWith(0, 100, "b")}, kExperiment, 2, "a"},
        SelectionCase{"ExperimentJustOutsideRollout",
                      {releaseWith(7, 5, "a"), releaseWith(0, 100, "b")}, kExperiment, 2, "b"},
        SelectionCase{"NothingQualifiesGivesTheLast",
                      {releaseWith(0, 0, "a"), releaseWith(0, 0, "b")}, kStable, 0, "b"},
        SelectionCase{"EveryDeviceTestFailsGivesTheLast",
                      {releaseWith(7, 5, "a"), releaseWith(7, 5, "b")}, kExperiment, 2, "b"},
        SelectionCase{"NegativeProgressIsStable",
                      {releaseWith(0, 50, "a"), releaseWith(0, -1, "b"), releaseWith(0, 100, "c")},
                      kStable, 0, "b"},
        SelectionCase{"NegativeProgressReachesEveryDevice",
                      {releaseWith(99, -1, "a"), releaseWith(0, 100, "b")}, kExperiment, 0, "a"},
        SelectionCase{"UnknownStrategyIsExperiment",
                      {releaseWith(7, 6, "a"), releaseWith(0, 100, "b")}, 17, 2, "a"},
        SelectionCase{"UnknownStrategyFailsLikeExperiment",
                      {releaseWith(7, 5, "a"), releaseWith(0, 100, "b")}, -3, 2, "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// key and variant go only into the digest, joined with the file's stem by underscores. pattern
// supplies the stem and the visible parts of the location.
struct HashedPathCase {
  const char* name;
  const char* key;
  const char* pattern;
  const char* variant;
  const char* expected;
};

class HashedManifestPathTest : public ::testing::TestWithParam<HashedPathCase> {};

TEST_P(HashedManifestPathTest, BuildsTheLocation) {
  const HashedPathCase& c = GetParam();
  EXPECT_EQ(hashedManifestPath(c.key, c.pattern, c.variant), c.expected);
}

// Digests: sha1("torvanel_windows-x64_release"), sha1("k_b_v"), sha1("k_name.tar_v"),
// sha1("k_name_v"), sha1("k_x_v").
INSTANTIATE_TEST_SUITE_P(
    Patterns, HashedManifestPathTest,
    ::testing::Values(
        HashedPathCase{"TorvanelRelease", "torvanel",
                       "http://127.0.0.1:8471/v1/products/torvanel/*/windows-x64.json", "release",
                       "http://127.0.0.1:8471/v1/products/torvanel/"
                       "1efa8fe4261601a2867c6f90add318da9017a3e4/windows-x64.json"},
        HashedPathCase{"NoBase", "k", "a/b.json", "v",
                       "a2b969e610d6150c7b442a71b00efce8be7428b7/b.json"},
        HashedPathCase{"StemKeepsInnerDots", "k", "x/y/*/name.tar.json", "v",
                       "x/y/0c9ba15438472f5e6903bcd166d4b6aa4db7f626/name.tar.json"},
        HashedPathCase{"DotBeforeTheLastSlash", "k", "x/y.d/*/name", "v",
                       "x/y.d/293a37afded58f0971f7e93765303c29c54efb64/name.json"},
        // The stem between the last '/' and the last '.' is empty: sha1("k__v").
        HashedPathCase{"EmptyStem", "k", "a/.json", "v",
                       "308ed76a575d97a7b56fa41cd496780469e57671/.json"},
        HashedPathCase{"NoSlash", "k", "x.json", "v",
                       "ae757c5cf8eaa8a9c5b3e9e077386aaf0a6d8a8e/x.json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanyte

/*
 * Release manifests, built in memory or parsed from JSON text, are turned into a release, and the
 * tests check its directories, files, links, download sources, valid flag and warnings. Small
 * builders make manifest entries, so that a test spells out only what matters to it. Tables of
 * cases cover refused entries and JSON forms, the latter by comparing parseRelease with the full
 * reader followed by releaseFromManifest. A LogRecorder has to exist before the call whose
 * messages it is to hold. The last tests check link targets on their own, and PathText against the
 * path it stands for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/src/lanyte/FilesManifestReader.h"
#include "common/src/lanyte/PathLess.h"
#include "common/src/lanyte/PathText.h"
#include "common/src/lanyte/Release.h"
#include "common/src/lanyte/ReleaseChecks.h"
#include "tests/common/lanyte/LogMessages.h"

namespace lanyte {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using varnok::filesystem::path;

// Digests of the accepted form, 40 lowercase hex digits; the refused cases below show that 39
// digits, 41 digits and upper case are not. Three distinct ones let a test tell the digest of the
// content from that of a compressed download.
const std::string kSha1A = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kSha1B = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kSha1C = "cccccccccccccccccccccccccccccccccccccccc";

Downloadable download(const std::string& sha1, std::uint64_t size, const std::string& url) {
  Downloadable d;
  d.sha1 = sha1;
  d.size = size;
  d.url = url;
  return d;
}

// The map is keyed by download name, such as "raw" or "lzma". The release takes a file's digest
// and size from the "raw" one, so an entry without it is refused.
SourceEntry fileEntry(std::map<std::string, Downloadable> downloads, bool executable = false) {
  SourceEntry entry;
  entry.type = SourceType::File;
  entry.downloads = std::move(downloads);
  entry.executable = executable;
  return entry;
}

// The URL is derived from the digest, so two calls with the same sha1 and size describe the same
// source. FilesOfOneContentShareItsSources counts on that to end up with one source for two files.
SourceEntry rawFile(const std::string& sha1 = kSha1A, std::uint64_t size = 10) {
  return fileEntry({{"raw", download(sha1, size, "http://c/" + sha1)}});
}

SourceEntry directoryEntry() {
  SourceEntry entry;
  entry.type = SourceType::Directory;
  return entry;
}

// The target is optional so that a link with no target at all (nullopt) and one with an empty text
// can both be built; the release refuses both with the same warning.
SourceEntry linkEntry(std::optional<std::string> target) {
  SourceEntry entry;
  entry.type = SourceType::Link;
  entry.target = std::move(target);
  return entry;
}

// emplace makes the files list present even when the map is empty. That matters: a manifest with
// an empty list gives a valid release, while one without a list is refused.
ReleaseManifest manifestOf(std::map<std::string, SourceEntry> files) {
  ReleaseManifest manifest;
  manifest.files.emplace(std::move(files));
  return manifest;
}

// Keeps the order in which the release holds its directories, so ElementsAre on the result checks
// that parents come before their children as well as which directories are there.
std::vector<std::string> directoriesOf(const release& r) {
  std::vector<std::string> texts;
  for (const PathText& p : r.directories)
    texts.push_back(p.string());
  return texts;
}

// The install directory shows as "." in the list. It belongs to a valid release even when no entry
// needs it.
TEST(ReleaseFromManifestTest, EmptyManifestHoldsOnlyTheInstallDirectory) {
  const release r = releaseFromManifest(manifestOf({}));
  EXPECT_TRUE(r.valid);
  EXPECT_THAT(directoriesOf(r), ElementsAre("."));
  EXPECT_TRUE(r.files.empty());
}

// No directory entry is given: "a/b/c.txt" alone brings in "a/b", then "a", then the install
// directory, listed with the shallowest first.
TEST(ReleaseFromManifestTest, FileAddsItsAncestorsAndTheInstallDirectory) {
  const release r = releaseFromManifest(manifestOf({{"a/b/c.txt", rawFile(kSha1A, 7)}}));
  EXPECT_TRUE(r.valid);
  EXPECT_THAT(directoriesOf(r), ElementsAre(".", "a", "a/b"));
  ASSERT_EQ(r.files.count(path("a/b/c.txt")), 1u);
  EXPECT_EQ(r.files.at(path("a/b/c.txt")), (file_entry{kSha1A, false, 7}));
  // The size is checked by itself, so the test holds it to 7 whether or not the equality of
  // file_entry looks at sizes.
  ASSERT_EQ(r.files.at(path("a/b/c.txt")).size, 7u);
}

// Keys that would split into one path ("a" and "a/") are told apart by the refusal of empty
// components: the first stays, the second is refused.
TEST(ReleaseFromManifestTest, TwoKeysOfOnePathKeepTheFirst) {
  LogRecorder log;
  const release r =
      releaseFromManifest(manifestOf({{"a", rawFile(kSha1A)}, {"a/", rawFile(kSha1B)}}));
  // Refusing one entry clears the flag but does not empty the release: the accepted "a" can still
  // be looked up. A caller therefore has to test valid, not whether files are present.
  EXPECT_FALSE(r.valid);
  EXPECT_EQ(r.files.at(path("a")).sha1, kSha1A);
  EXPECT_THAT(messagesOf(log, "Warning"), ElementsAre("refusing entry \"a/\": its path must stay inside the "
                                           "install directory"));
}

TEST(ReleaseFromManifestTest, SourcesAreOrderedBySizeAndDeduplicated) {
  const release smaller = releaseFromManifest(manifestOf({{"f", fileEntry({
      {"raw", download(kSha1A, 100, "http://raw")},
      {"lzma", download(kSha1B, 40, "http://lzma")}})}}));
  ASSERT_TRUE(smaller.valid);
  // Sources are filed under the digest of the unpacked content, which is the raw sha1, and not
  // under the sha1 of each download. The lzma source, whose own sha1 is kSha1B, is thus found
  // under kSha1A, and comes first because 40 is less than 100.
  const ContentSources& sources = smaller.sources.at(kSha1A);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources.begin()->compression, Compression::Lzma);
  EXPECT_EQ(sources.begin()->url, "http://lzma");
  EXPECT_EQ(sources.begin()->sha1, kSha1B);
  EXPECT_EQ(sources.begin()->kind, ContentSource::kManifestKind);
  EXPECT_EQ(std::next(sources.begin())->compression, Compression::Raw);

  // Equal sizes: "lzma" sorts before "raw" and is kept.
  const release equal = releaseFromManifest(manifestOf({{"f", fileEntry({
      {"raw", download(kSha1A, 40, "http://raw")},
      {"lzma", download(kSha1B, 40, "http://lzma")}})}}));
  // The two differ in digest, URL and compression, yet only one stays: those differences do not
  // keep sources of equal size apart.
  ASSERT_EQ(equal.sources.at(kSha1A).size(), 1u);
  EXPECT_EQ(equal.sources.at(kSha1A).begin()->compression, Compression::Lzma);
}

// Download names are matched without regard to case, so "LZMA" gives Lzma. A name with no known
// compression, here "zip", is kept as Unknown and does not make the release invalid.
TEST(ReleaseFromManifestTest, DownloadKeysGiveTheCompression) {
  const release r = releaseFromManifest(manifestOf({{"f", fileEntry({
      {"raw", download(kSha1A, 30, "http://raw")},
      {"LZMA", download(kSha1B, 10, "http://lzma")},
      {"zip", download(kSha1C, 20, "http://zip")}})}}));
  ASSERT_TRUE(r.valid);
  // The sizes 10, 20 and 30 differ, so no source is dropped as a duplicate and the order by size
  // is lzma, zip, raw.
  std::vector<Compression> order;
  for (const ContentSource& source : r.sources.at(kSha1A))
    order.push_back(source.compression);
  EXPECT_THAT(order, ElementsAre(Compression::Lzma, Compression::Unknown, Compression::Raw));
}

TEST(ReleaseFromManifestTest, FilesOfOneContentShareItsSources) {
  const release r =
      releaseFromManifest(manifestOf({{"one", rawFile(kSha1A)}, {"two", rawFile(kSha1A)}}));
  ASSERT_TRUE(r.valid);
  // One digest means one key in sources, and the second file's source equals the first, so the set
  // under that key does not grow. The files themselves stay separate.
  EXPECT_EQ(r.sources.size(), 1u);
  EXPECT_EQ(r.sources.at(kSha1A).size(), 1u);
  EXPECT_EQ(r.files.size(), 2u);
}

TEST(ReleaseFromManifestTest, RawWithoutUrlLeavesTheLzmaSource) {
  LogRecorder log;
  const release r = releaseFromManifest(manifestOf({{"f", fileEntry({
      {"raw", download(kSha1A, 30, "")}, {"lzma", download(kSha1B, 10, "http://lzma")}})}}));
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.sources.at(kSha1A).size(), 1u);
  // The raw download loses its source for want of a URL, but still supplies the file's digest and
  // size: the size is 30 from "raw", not the 10 of the lzma download.
  EXPECT_EQ(r.files.at(path("f")).size, 30u);
  EXPECT_THAT(messagesOf(log, "Warning"), ElementsAre("ignoring raw source of /.../f without an URL..."));
}

// The whole size: a download never stages more than it, so a cut one would refuse big files.
TEST(ReleaseFromManifestTest, SourceSizeIsTheWholeSize) {
  // 0x100000005 is 4294967301, five more than 2 to the power of 32. Held in 32 bits it would
  // become 5, so both the source and the file must carry 64 bits.
  const release r = releaseFromManifest(
      manifestOf({{"f", fileEntry({{"raw", download(kSha1A, 0x100000005ull, "http://raw")}})}}));
  EXPECT_EQ(r.sources.at(kSha1A).begin()->size, 0x100000005ull);
  EXPECT_EQ(r.files.at(path("f")).size, 0x100000005ull);
}

// The target is kept as written, relative to the link's own directory: from "bin", "../lib/x"
// leads to "lib/x", which is inside. Only the link's parent "bin" is added as a directory; the
// target's "lib" is not.
TEST(ReleaseFromManifestTest, LinkIsRecordedWithItsTarget) {
  const release r = releaseFromManifest(manifestOf({{"bin/l", linkEntry("../lib/x")}}));
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.links.at(path("bin/l")), path("../lib/x"));
  EXPECT_THAT(directoriesOf(r), ElementsAre(".", "bin"));
}

TEST(ReleaseFromManifestTest, UnnamedTypeValueMakesItInvalidSilently) {
  LogRecorder log;
  SourceEntry odd = directoryEntry();
  // Such a value can only be made in memory, since text with an unknown type name is refused while
  // it is parsed. Unlike the refused entries below, this one leaves no log record of any level.
  odd.type = static_cast<SourceType>(7);
  EXPECT_FALSE(releaseFromManifest(manifestOf({{"x", odd}})).valid);
  EXPECT_TRUE(log.records().empty());
}

// Each entry must make the release invalid with a warning that names it.
struct RefusedCase {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::map<std::string, SourceEntry> files;
  std::string warning;  // a substring of the one warning
};

class RefusedEntryTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedEntryTest, MakesTheReleaseInvalid) {
  LogRecorder log;
  const release r = releaseFromManifest(manifestOf(GetParam().files));
  EXPECT_FALSE(r.valid);
  const std::vector<std::string> warnings = messagesOf(log, "Warning");
  // Exactly one warning is wanted: a refused entry must not set off further messages about its
  // parents or children. Being an ASSERT, it also keeps warnings[0] from being read out of an
  // empty vector.
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_THAT(warnings[0], HasSubstr(GetParam().warning));
  // Not even the install directory is listed in a refused release, whereas an empty manifest lists
  // it.
  EXPECT_EQ(r.directories.count(path()), 0u);
}

// Control characters in names are expected as \x and two hex digits, which keeps a warning on one
// line. The NUL case passes its length, 3, because a plain literal would end at the NUL.
// "d/../../x" goes down one and up two, so it ends one above the install directory although it
// starts with a name. "./." has no component left once the dots are dropped, so it counts as an
// empty target.
INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedEntryTest,
    ::testing::Values(
        RefusedCase{"ParentComponent", {{"../outside.txt", rawFile()}}, "\"../outside.txt\""},
        RefusedCase{"InnerParentComponent", {{"a/../b", rawFile()}}, "\"a/../b\""},
        RefusedCase{"Rooted", {{"/etc/passwd", rawFile()}}, "\"/etc/passwd\""},
        RefusedCase{"EmptyComponent", {{"a//b", rawFile()}}, "\"a//b\""},
        RefusedCase{"DotComponent", {{"./a", rawFile()}}, "\"./a\""},
        RefusedCase{"EmptyKey", {{"", rawFile()}}, "\"\""},
        RefusedCase{"NulInName", {{std::string("a\0b", 3), rawFile()}}, "\"a\\x00b\""},
        RefusedCase{"LineFeedInName", {{"bad\nname", rawFile()}}, "\"bad\\x0aname\""},
        RefusedCase{"TabInDirectoryName", {{"a\tb/f", rawFile()}}, "\"a\\x09b/f\""},
        RefusedCase{"DeleteCharacterInName", {{"a\x7f", directoryEntry()}}, "\"a\\x7f\""},
        RefusedCase{"FileIsAlsoADirectory",
                    {{"a", rawFile()}, {"a/b", rawFile()}},
                    "refusing file \"a\": it is also a directory of another entry"},
        RefusedCase{"FileIsAlsoAnAncestorDirectory",
                    {{"a", rawFile()}, {"a/b/c", directoryEntry()}},
                    "refusing file \"a\": it is also a directory of another entry"},
        RefusedCase{"RawSha1ClimbsOut", {{"f", rawFile("../../x")}}, "\"raw\" download"},
        RefusedCase{"RawSha1Rooted", {{"f", rawFile("/etc/x")}}, "\"raw\" download"},
        RefusedCase{"RawSha1Short", {{"f", rawFile(kSha1A.substr(1))}}, "\"raw\" download"},
        RefusedCase{"RawSha1Of41Digits", {{"f", rawFile(kSha1A + "a")}}, "\"raw\" download"},
        RefusedCase{"RawSha1UpperCase",
                    {{"f", rawFile("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")}},
                    "\"raw\" download"},
        RefusedCase{"LzmaSha1Malformed",
                    {{"f", fileEntry({{"raw", download(kSha1A, 5, "http://r")},
                                      {"lzma", download("x", 3, "http://l")}})}},
                    "\"lzma\" download"},
        RefusedCase{"LinkToRoot", {{"l", linkEntry("/etc")}}, "\"/etc\""},
        RefusedCase{"LinkClimbsOut", {{"a/l", linkEntry("../../x")}}, "\"../../x\""},
        RefusedCase{"LinkClimbsBackThroughAName", {{"l", linkEntry("d/../../x")}},
                    "\"d/../../x\""},
        RefusedCase{"EntryBelowALink",
                    {{"d", linkEntry("x")}, {"d/f", rawFile()}},
                    "\"d/f\": it lies below the symlink \"d\""},
        RefusedCase{"LinkBelowALink",
                    {{"d", linkEntry("x")}, {"d/l", linkEntry("y")}},
                    "\"d/l\": it lies below the symlink \"d\""},
        RefusedCase{"DirectoryBelowALink",
                    {{"d", linkEntry("x")}, {"d/sub", directoryEntry()}},
                    "\"d/sub\": it lies below the symlink \"d\""},
        // "a/s" leads to the install directory; "s/.." from "a" would go one above it.
        RefusedCase{"LinkClimbsOutThroughAnotherLink",
                    {{"a/s", linkEntry("..")}, {"a/l", linkEntry("s/..")}},
                    "refusing symlink \"a/l\" to \"s/..\""},
        RefusedCase{"LinkWithoutTarget", {{"l", linkEntry(std::nullopt)}},
                    "symlink /.../l target is empty..."},
        RefusedCase{"LinkWithEmptyTarget", {{"l", linkEntry("")}},
                    "symlink /.../l target is empty..."},
        RefusedCase{"LinkToItsOwnDirectory", {{"l", linkEntry("./.")}},
                    "symlink /.../l target is empty..."},
        RefusedCase{"FileWithoutRaw",
                    {{"f", fileEntry({{"lzma", download(kSha1A, 5, "http://l")}})}},
                    "File /.../f has no raw download entry.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One entry can give two warnings: first the one for the source skipped for lack of a URL, then
// one for the file, which has no source left. ElementsAre fixes that order.
TEST(ReleaseFromManifestTest, FileWithoutAnyUrlAlsoSaysSo) {
  LogRecorder log;
  (void)releaseFromManifest(manifestOf({{"f", fileEntry({{"raw", download(kSha1A, 5, "")}})}}));
  EXPECT_THAT(messagesOf(log, "Warning"), ElementsAre("ignoring raw source of /.../f without an URL...",
                                           "file /.../f, has no downloads..."));
}

// Only "/" separates components, so the key is a single name of four characters that merely begins
// with two dots. It is neither a parent component nor a reason to refuse.
TEST(ReleaseFromManifestTest, BackslashIsAnOrdinaryCharacter) {
  const release r = releaseFromManifest(manifestOf({{"..\\x", rawFile()}}));
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.files.count(path("..\\x")), 1u);
}

// A files manifest without its list is no release: planned from, an empty one would remove the
// whole install.
TEST(ParseReleaseTest, MissingOrNullFilesMakeTheReleaseInvalid) {
  for (const char* text : {R"({"files": null})", "{}"}) {
    // Made anew for each text, so that the second round does not also see the warning of the
    // first.
    LogRecorder log;
    const release r = parseRelease(text);
    EXPECT_FALSE(r.valid) << text;
    EXPECT_THAT(messagesOf(log, "Warning"),
                ElementsAre("refusing the files manifest: it has no \"files\" object"))
        << text;
  }
  // An empty list is a statement that the release has no files, and is accepted; only a missing or
  // null list is refused.
  EXPECT_TRUE(parseRelease(R"({"files": {}})").valid);
}

TEST(ParseReleaseTest, RejectedTextGivesAnEmptyInvalidRelease) {
  LogRecorder log;
  // "Symlink" is not a type name the reader knows; the name is "Link". One such entry rejects the
  // whole text, so nothing is kept, not even the install directory.
  const release r = parseRelease(R"({"files": {"a": {"type": "Symlink"}}})");
  EXPECT_FALSE(r.valid);
  EXPECT_TRUE(r.directories.empty());
  EXPECT_TRUE(r.files.empty());
}

// The plain form is read straight into the release; every other form, and every error, goes
// through the full reader. Either way the release (and its Warning lines) is the one the full
// reader and releaseFromManifest give, and nothing the full reader refuses is read.
struct ReaderCase {
  const char* name;
  // A std::string and not a C string, because one case has a NUL byte after the document that must
  // reach the reader.
  std::string text;
  bool plain;  // read straight into the release
};

// The members are pasted in unchecked, so a case can put broken JSON inside a well-formed frame.
// An empty argument gives an empty files object.
std::string filesOf(const std::string& members) { return R"({"files": {)" + members + "}}"; }

// The size is pasted without quotes and nothing is escaped. That lets cases pass "10.5", "-1" or a
// quoted number as the size, and raw bytes in the URL.
std::string rawOf(const std::string& sha1, const std::string& size, const std::string& url) {
  return R"({"downloads": {"raw": {"sha1": ")" + sha1 + R"(", "size": )" + size +
         R"(, "url": ")" + url + R"("}}})";
}

class ReleaseReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReleaseReaderTest, GivesTheReleaseOfTheFullReader) {
  const ReaderCase& c = GetParam();
  // The plain reader is asked directly, since the result of parseRelease does not show which of
  // the two ways was taken.
  EXPECT_EQ(readPlainFilesManifest(c.text).has_value(), c.plain);
  LogRecorder fullLog;
  const std::optional<ReleaseManifest> manifest = parseManifest<ReleaseManifest>(c.text);
  release expected;
  // What parseRelease has to give when the full reader refuses the text: an empty release marked
  // invalid.
  expected.valid = false;
  if (manifest)
    expected = releaseFromManifest(*manifest);
  // Copied before parseRelease runs, so that its warnings cannot get in among the expected ones.
  const std::vector<std::string> expectedWarnings = messagesOf(fullLog, "Warning");
  LogRecorder log;
  EXPECT_TRUE(parseRelease(c.text) == expected);
  EXPECT_EQ(messagesOf(log, "Warning"), expectedWarnings);
  // The plain reader may turn away text that the full reader takes, but must never take text that
  // the full reader refuses.
  if (c.plain) {
    EXPECT_TRUE(manifest.has_value());
  }
}

const std::string kLzmaB = R"("lzma": {"sha1": ")" + kSha1B + R"(", "size": 4, "url": "http://c/)";

// The last value says whether the text has the plain form, not whether the release is valid:
// RefusedEntriesWarnAlike is plain and gives an invalid release, while false only means that the
// full reader decides. In EntriesOutOfKeyOrder both lzma sources have size 4, and the one of "a"
// is kept although "b" is written first. 18446744073709551615 is the largest 64-bit size; one more
// no longer fits. A surrogate pair in a key is plain, half of one is not.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReleaseReaderTest,
    ::testing::Values(
        ReaderCase{"Plain",
                   filesOf(R"("d": {"type": "Directory"}, "d/l": {"type": "Link", "target": "x"},)"
                           R"("d/x": {"executable": true, "downloads": {)" + kLzmaB + R"(1"},)"
                           R"("raw": {"sha1": ")" + kSha1A + R"(", "size": 9, "url": "http://c/2"}}})"),
                   true},
        // Sources of one content keep the first added in key order, not in the text's.
        ReaderCase{"EntriesOutOfKeyOrder",
                   filesOf(R"("b": {"downloads": {)" + kLzmaB + R"(b"}, "raw": {"sha1": ")" + kSha1A +
                           R"(", "size": 9, "url": "http://c/2"}}}, "a": {"downloads": {)" +
                           kLzmaB + R"(a"}, "raw": {"sha1": ")" + kSha1A +
                           R"(", "size": 9, "url": "http://c/3"}}})"),
                   true},
        ReaderCase{"NamesInAnyCase",
                   R"({"FILES": {"a": {"TYPE": "file", "Downloads": {"raw": {"SHA1": ")" + kSha1A +
                       R"(", "Size": 1, "URL": "http://c"}}}}})",
                   true},
        ReaderCase{"EscapesInKeys",
                   filesOf(R"("caf\u00e9\/\ud83d\ude00 \"q\" \\": )" + rawOf(kSha1A, "1", "u")),
                   true},
        ReaderCase{"UnescapedUtf8", filesOf("\"caf\xc3\xa9\": " + rawOf(kSha1A, "1", "u")), true},
        // The full reader reads each invalid sequence as U+FFFD.
        ReaderCase{"InvalidUtf8InKey", filesOf("\"caf\xe9\": " + rawOf(kSha1A, "1", "u")), false},
        ReaderCase{"InvalidUtf8InUrl", filesOf(R"("a": )" + rawOf(kSha1A, "1", "u\x98")), false},
        ReaderCase{"Blanks", "\r\n\t{ \"files\" :\n{ \"a\" : { \"type\" : \"Directory\" } } }\n ",
                   true},
        ReaderCase{"EmptyFiles", filesOf(""), true},
        ReaderCase{"LargestSize", filesOf(R"("a": )" + rawOf(kSha1A, "18446744073709551615", "u")),
                   true},
        ReaderCase{"RefusedEntriesWarnAlike",
                   filesOf(R"("../a": {"type": "Directory"}, "b": )" + rawOf("ABC", "1", "u") +
                           R"(, "c": {"type": "Link"}, "c/d": {"type": "Directory"})"),
                   true},
        ReaderCase{"ControlEscapeInKey", filesOf(R"("bad\u000aname": )" + rawOf(kSha1A, "1", "u")),
                   false},
        ReaderCase{"LoneLowSurrogate", filesOf(R"("\udc00": {"type": "Directory"})"), false},
        ReaderCase{"HighSurrogateAlone", filesOf(R"("\ud800x": {"type": "Directory"})"), false},
        ReaderCase{"ControlByteInKey", filesOf("\"a\tb\": {\"type\": \"Directory\"}"), false},
        ReaderCase{"WholeRealSize", filesOf(R"("a": )" + rawOf(kSha1A, "10.0", "u")), false},
        ReaderCase{"FractionalSize", filesOf(R"("a": )" + rawOf(kSha1A, "10.5", "u")), false},
        ReaderCase{"ExponentSize", filesOf(R"("a": )" + rawOf(kSha1A, "1e3", "u")), false},
        ReaderCase{"LeadingZeroSize", filesOf(R"("a": )" + rawOf(kSha1A, "010", "u")), false},
        ReaderCase{"NegativeSize", filesOf(R"("a": )" + rawOf(kSha1A, "-1", "u")), false},
        ReaderCase{"SizeBeyond64Bits",
                   filesOf(R"("a": )" + rawOf(kSha1A, "18446744073709551616", "u")), false},
        ReaderCase{"SizeAsText", filesOf(R"("a": )" + rawOf(kSha1A, "\"1\"", "u")), false},
        ReaderCase{"NullTarget", filesOf(R"("l": {"type": "Link", "target": null})"), false},
        ReaderCase{"NullFiles", R"({"files": null})", false},
        ReaderCase{"NoFiles", "{}", false},
        ReaderCase{"SecondRootKey", R"({"files": {}, "x": 1})", false},
        ReaderCase{"FilesTwice", R"({"files": {}, "Files": {}})", false},
        ReaderCase{"RepeatedField", filesOf(R"("a": {"type": "File", "Type": "File"})"), false},
        ReaderCase{"RepeatedKey",
                   filesOf(R"("a": {"type": "Directory"}, "a": {"type": "Directory"})"), false},
        ReaderCase{"RepeatedDownload",
                   filesOf(R"("a": {"downloads": {"raw": {}, "raw": {}}})"), false},
        ReaderCase{"UnknownField", filesOf(R"("a": {"kind": "File"})"), false},
        ReaderCase{"UnknownType", filesOf(R"("a": {"type": "Symlink"})"), false},
        ReaderCase{"NumberAsExecutable", filesOf(R"("a": {"executable": 1})"), false},
        ReaderCase{"TrailingComma", filesOf(R"("a": {"type": "Directory"},)"), false},
        ReaderCase{"Comment", "/**/" + filesOf(""), false},
        ReaderCase{"TrailingText", filesOf("") + " x", false},
        ReaderCase{"SecondDocument", filesOf("") + "{}", false},
        ReaderCase{"NulAfterTheDocument", filesOf("") + std::string(1, '\0'), false},
        ReaderCase{"ByteOrderMark", "\xef\xbb\xbf" + filesOf(""), false},
        ReaderCase{"ArrayRoot", "[]", false},
        ReaderCase{"CutShort", R"({"files": {"a": {"type": "Dir)", false},
        ReaderCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct LinkTargetCase {
  const char* link;
  const char* target;
  bool contained;
};

TEST(ReleaseChecksTest, LinkTargets) {
  // Leading ".." components may use up the depth of the link's directory: "a/b/l" has two levels
  // to spare, so "../../x" stays inside, while "a/l" has one and "../.." leaves. A ".." after a
  // name is refused even where the text alone would stay inside, as in "x/../y", because that name
  // may itself be a link leading elsewhere.
  const LinkTargetCase cases[] = {
      {"l", "x", true},           {"l", "./x//y", true},     {"a/l", "..", true},
      {"a/b/l", "../../x", true}, {"l", "..", false},        {"a/l", "../..", false},
      {"l", "/x", false},         {"l", "", false},          {"l", "x/../y", false},
      {"a/l", "s/..", false},     {"a/b/l", "s/..", false},  {"a/b/l", "../s/..", false},
      {"a/l", "x\\..\\..", true},
  };
  for (const LinkTargetCase& c : cases) {
    EXPECT_EQ(isContainedLinkTarget(path(c.link), c.target), c.contained)
        << c.link << " -> " << c.target;
  }
  // The length is given so that the view includes the NUL. A system call taking a C string would
  // stop there and see only "x".
  EXPECT_FALSE(isContainedLinkTarget(path("l"), std::string_view("x\0y", 3)));
}

// Reduces a comparison result to -1, 0 or 1, so that two compare functions agree when their signs
// do, whatever their magnitudes: 7 gives 1 - 0 = 1 and -3 gives 0 - 1 = -1.
int signOf(int order) { return (order > 0) - (order < 0); }

// A path kept as its text answers as the path itself: order (both), parent, depth, native text.
TEST(PathTextTest, AnswersAsThePath) {
  // Chosen for where comparing bytes and comparing components can part: "-" sorts before "/" as a
  // byte, so "a-b" precedes "a/b" as text, yet "a" is a shorter first component than "a-b". The
  // \xff entries are not valid UTF-8 and catch bytes compared as signed values.
  const char* texts[] = {"",      "/",     "a",     "/a",     "a/b",  "a-b",  "a/b/c",
                         "a-b/c", "a/z",   "ab",    "/a/b",   "a\\b", "b/a",  "\xc3\xa9/x",
                         "\xff",  "a/\xff", "ab/c", "a/bc"};
  for (const char* text : texts) {
    const path p(text);
    const PathText held(p);
    EXPECT_EQ(held.generic_string(), p.generic_string()) << text;
    EXPECT_EQ(held.string(), p.string()) << text;
    EXPECT_EQ(static_cast<path>(held), p) << text;
    EXPECT_EQ(held.componentCount(), p.components().size()) << text;
    EXPECT_EQ(held.has_components(), p.has_components()) << text;
    EXPECT_EQ(held.is_rooted(), p.is_rooted()) << text;
    EXPECT_EQ(held.parent_path(), p.parent_path()) << text;
    EXPECT_EQ(held.filename(), p.filename()) << text;
    // Pairs each text with all of them, itself included, so equality and both directions of the
    // order are covered: 18 times 18 pairs.
    for (const char* other : texts) {
      const path q(other);
      EXPECT_EQ(signOf(held.compare(PathText(q))), signOf(p.compare(q))) << text << " : " << other;
      EXPECT_EQ(PathLess()(held, PathText(q)), pathLess(p, q)) << text << " : " << other;
      EXPECT_EQ(held == PathText(q), p == q) << text << " : " << other;
    }
  }
}

// Copies share one text: each holds it on its own, and the last one lets it go.
TEST(PathTextTest, CopiesHoldTheTextOnTheirOwn) {
  // Declared outside the block so that it outlives the objects it shares its text with.
  PathText kept;
  {
    const PathText made = PathText::fromGenericText("a/b/c");
    PathText copied(made);
    kept = copied;
    PathText moved(std::move(copied));
    EXPECT_TRUE(copied.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    EXPECT_EQ(moved.text(), "a/b/c");
    // Assigning an object to itself must not let go of the shared text. One release too many would
    // leave "kept" reading freed memory after the block.
    moved = moved;
    moved = PathText();
    EXPECT_TRUE(moved.empty());
  }
  // The other holders are gone by now, which leaves "kept" as the last one.
  EXPECT_EQ(kept.text(), "a/b/c");
  // The new value is made from the very object it replaces, so the old text has to last until the
  // parent has been taken from it.
  kept = kept.parent_path();
  EXPECT_EQ(kept.text(), "a/b");
}

}  // namespace
}  // namespace lanyte

/*
 * Checks how path reads, writes and compares text on Linux, without touching the disk. Five tables
 * drive most of it: a case struct holds an input and its expected results, a parameterised test
 * runs the checks on each row, and a small lambda makes the row's name field part of the test
 * name. New input therefore needs only a new row, whose name must be unique in its table and made
 * of letters, digits or underscores, as GoogleTest requires. The conversions to and from UTF-16
 * are plain tests at the end.
 */
#include "common/src/filesystem/path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnok::filesystem {
namespace {

using ::testing::ElementsAreArray;

// One input text and what the parser and the writers must make of it. The native and generic forms
// differ only for an empty path, which is written "." natively and "" generically.
struct ParseCase {
  const char* name;
  std::string text;
  std::string root;
  // Empty pieces and single dots never become components, but ".." does, since dropping it here
  // would change the meaning when a link is involved.
  std::vector<std::string> components;
  std::string native;   // string() and posix_string()
  std::string generic;  // generic_string()
};

class PathParseTest : public ::testing::TestWithParam<ParseCase> {};

// The round trips compare paths, not texts, because the text may change on the way: "a//b/./c" is
// written as "a/b/c", and both read to the same three components.
TEST_P(PathParseTest, EveryParserReadsTheLinuxFormAndTheFormsRoundTrip) {
  const ParseCase& c = GetParam();
  const path parsed(c.text);
  EXPECT_EQ(parsed.root(), c.root);
  // An empty expected list matches only an empty result, so the rows without components also show
  // that none is invented.
  EXPECT_THAT(parsed.components(), ElementsAreArray(c.components));
  EXPECT_EQ(parsed.string(), c.native);
  EXPECT_EQ(parsed.posix_string(), c.native);
  EXPECT_EQ(parsed.generic_string(), c.generic);
  // On Linux the native and generic readers follow the plain rule.
  EXPECT_EQ(path::from_native_string(c.text), parsed);
  EXPECT_EQ(path::from_generic_string(c.text), parsed);
  // The generic form is stored in files: it must read back to an equal path.
  EXPECT_EQ(path::from_generic_string(parsed.generic_string()), parsed);
  EXPECT_EQ(path::from_native_string(parsed.string()), parsed);
}

// Only the slash separates. The literal "a\\b" is the three characters a, backslash and b, and
// must stay one component. Bytes that are not valid UTF-8 must come through unchanged in both
// written forms.
INSTANTIATE_TEST_SUITE_P(
    Texts, PathParseTest,
    ::testing::Values(
        ParseCase{"Empty", "", "", {}, ".", ""},
        ParseCase{"DotAlone", ".", "", {}, ".", ""},
        ParseCase{"RootAlone", "/", "/", {}, "/", "/"},
        ParseCase{"Absolute", "/usr/x", "/", {"usr", "x"}, "/usr/x", "/usr/x"},
        // A plain-constructed "/a" is written "/a", not with a drive separator.
        ParseCase{"RootedSingle", "/a", "/", {"a"}, "/a", "/a"},
        ParseCase{"DoubleLeadingSlash", "//a", "/", {"a"}, "/a", "/a"},
        ParseCase{"RunsOfSeparatorsAndDots", "a//b/./c", "", {"a", "b", "c"}, "a/b/c", "a/b/c"},
        ParseCase{"LeadingDot", "./a", "", {"a"}, "a", "a"},
        ParseCase{"TrailingSeparator", "/home/x/", "/", {"home", "x"}, "/home/x", "/home/x"},
        ParseCase{"DotDotStays", "a/../b", "", {"a", "..", "b"}, "a/../b", "a/../b"},
        ParseCase{"BackslashIsACharacter", "a\\b", "", {"a\\b"}, "a\\b", "a\\b"},
        // Windows texts are ordinary names here.
        ParseCase{"DriveLetter", "C:", "", {"C:"}, "C:", "C:"},
        ParseCase{"DriveWithBackslashes", "C:\\Users\\x\\", "", {"C:\\Users\\x\\"},
                  "C:\\Users\\x\\", "C:\\Users\\x\\"},
        ParseCase{"UncText", "\\\\srv\\share\\dir", "", {"\\\\srv\\share\\dir"},
                  "\\\\srv\\share\\dir", "\\\\srv\\share\\dir"},
        ParseCase{"GenericWindowsForm", "/C/a", "/", {"C", "a"}, "/C/a", "/C/a"},
        ParseCase{"InvalidUtf8", "/d/\xff\xfe.txt", "/", {"d", "\xff\xfe.txt"},
                  "/d/\xff\xfe.txt", "/d/\xff\xfe.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two texts and the native form of their join. Rows with an empty side show that no stray
// separator is added: "/a" joined with "" stays "/a".
struct JoinCase {
  const char* name;
  std::string left;
  std::string right;
  std::string expected;
};

class PathJoinTest : public ::testing::TestWithParam<JoinCase> {};

// Puts one join through operator/ with a text and with a path, through append() and through
// operator/=, so that the four cannot drift apart. Joining does not resolve "..": "/a" with "../b"
// gives "/a/../b", which is left to lexically_normal().
TEST_P(PathJoinTest, JoinsOrReplacesWithARootedRightSide) {
  const JoinCase& c = GetParam();
  const path left(c.left);
  EXPECT_EQ((left / c.right).string(), c.expected);
  EXPECT_EQ((left / path(c.right)).string(), c.expected);
  // append() and operator/= change their own object, so each starts from a fresh copy of left.
  path appended = left;
  appended.append(c.right);
  EXPECT_EQ(appended.string(), c.expected);
  path joined = left;
  joined /= path(c.right);
  EXPECT_EQ(joined, path(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Joins, PathJoinTest,
    ::testing::Values(JoinCase{"RootedRightReplaces", "dir", "/x", "/x"},
                      JoinCase{"RelativeRightAppends", "dir", "x/y", "dir/x/y"},
                      JoinCase{"OntoRoot", "/", "etc", "/etc"},
                      JoinCase{"EmptyRight", "/a", "", "/a"},
                      JoinCase{"OntoEmpty", "", "x", "x"},
                      JoinCase{"DotDotKept", "/a", "../b", "/a/../b"},
                      JoinCase{"BackslashStaysInTheName", "/a", "b\\c", "/a/b\\c"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PartsCase {
  const char* name;
  std::string text;
  std::string parent;  // native text of parent_path()
  // Checked beside the text because an empty parent prints as "." and not as "". The rows that
  // expect "." are the ones that expect true here.
  bool parentEmpty;
  // For the root alone this is "/", although the root has no components.
  std::string filename;
  // Includes the dot and starts at the last one: "archive.tar.gz" gives ".gz" and "name." gives
  // ".". A dot that begins the name starts no extension, so ".profile" gives "".
  std::string extension;
};

class PathPartsTest : public ::testing::TestWithParam<PartsCase> {};

// Code that climbs with parent_path() until empty() relies on these results: "/a/b.txt" goes to
// "/a", then "/", then the empty path.
TEST_P(PathPartsTest, ParentFilenameAndExtension) {
  const PartsCase& c = GetParam();
  const path p(c.text);
  EXPECT_EQ(p.parent_path().string(), c.parent);
  EXPECT_EQ(p.parent_path().empty(), c.parentEmpty);
  EXPECT_EQ(p.filename(), c.filename);
  EXPECT_EQ(p.extension(), c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, PathPartsTest,
    ::testing::Values(PartsCase{"Empty", "", ".", true, "", ""},
                      // Without components the root is dropped as well: a climb ends.
                      PartsCase{"RootAlone", "/", ".", true, "/", ""},
                      PartsCase{"UnderRoot", "/a", "/", false, "a", ""},
                      PartsCase{"File", "/a/b.txt", "/a", false, "b.txt", ".txt"},
                      PartsCase{"LastDotCounts", "archive.tar.gz", ".", true, "archive.tar.gz",
                                ".gz"},
                      PartsCase{"NoDot", "noext", ".", true, "noext", ""},
                      PartsCase{"LeadingDotOnly", "d/.profile", "d", false, ".profile", ""},
                      PartsCase{"TrailingDot", "name.", ".", true, "name.", "."},
                      PartsCase{"DotInDirectoryOnly", "a.d/file", "a.d", false, "file", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct NormalCase {
  const char* name;
  std::string text;
  std::string expected;
};

class PathNormalTest : public ::testing::TestWithParam<NormalCase> {};

// Each ".." takes away the name before it. In "a/../../b" the first removes a, and the second
// finds nothing left, so a relative path keeps it and gives "../b". Under a root there is nothing
// above, so "/a/../../b" drops it and gives "/b".
TEST_P(PathNormalTest, RemovesNamesWithTheirDotDot) {
  EXPECT_EQ(path(GetParam().text).lexically_normal().string(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Normals, PathNormalTest,
    ::testing::Values(NormalCase{"Pair", "a/b/../c", "a/c"},
                      NormalCase{"RelativeKeepsLeadingDotDot", "a/../../b", "../b"},
                      NormalCase{"RootedDropsLeadingDotDot", "/a/../../b", "/b"},
                      NormalCase{"AboveRoot", "/../x", "/x"},
                      NormalCase{"RelativeUnchanged", "../x", "../x"},
                      NormalCase{"TwoUp", "../../x", "../../x"},
                      NormalCase{"ToNothing", "a/..", "."},
                      NormalCase{"RootToRoot", "/a/..", "/"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CompareCase {
  const char* name;
  std::string left;
  std::string right;
  // Exactly -1, 0 or 1, not just a sign: the test compares the value itself and its negation for
  // the swapped operands.
  int expected;
};

class PathCompareTest : public ::testing::TestWithParam<CompareCase> {};

// Runs compare() both ways round and checks that == and < agree with it, as sorted containers need
// a consistent order.
TEST_P(PathCompareTest, OrdersByRootThenComponentsAsUnsignedBytes) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(path(c.left).compare(path(c.right)), c.expected);
  EXPECT_EQ(path(c.right).compare(path(c.left)), -c.expected);
  EXPECT_EQ(path(c.left) == path(c.right), c.expected == 0);
  EXPECT_EQ(path(c.left) < path(c.right), c.expected < 0);
}

// The root is compared first, so "a" sorts below "/a". Then the first differing component decides
// before the length does: "/b" is above "/a/z". Byte 0xff counts as 255 and sorts above 'a' (97);
// as a signed char it would be -1 and sort below.
INSTANTIATE_TEST_SUITE_P(
    Compares, PathCompareTest,
    ::testing::Values(CompareCase{"PrefixIsSmaller", "/a", "/a/b", -1},
                      CompareCase{"OtherName", "/a", "/b", -1},
                      CompareCase{"FirstDifferenceDecides", "/b", "/a/z", 1},
                      CompareCase{"RelativeBelowRooted", "a", "/a", -1},
                      CompareCase{"CaseSensitive", "/A", "/a", -1},
                      CompareCase{"UnsignedBytes", "/\xff", "/a", 1},
                      CompareCase{"SeparatorsDoNotMatter", "a//b/", "a/b", 0},
                      CompareCase{"EmptyBelowAnything", "", "a", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The two-byte and three-byte sequences become one UTF-16 unit each. The four-byte one, U+1F600,
// lies above U+FFFF and becomes the pair D83D DE00.
TEST(PathWideTest, ConvertsToUtf16WithSurrogatePairs) {
  EXPECT_EQ(path("/\xc3\xa4/\xe2\x82\xac/\xf0\x9f\x98\x80").wstring(),
            u"/\u00e4/\u20ac/\U0001F600");
}

TEST(PathWideTest, InvalidUtf8BecomesReplacementCharactersInsteadOfThrowing) {
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the b would become part of the escape.
  EXPECT_EQ(path("a\xff" "b").wstring(), u"a\ufffd" "b");
  EXPECT_EQ(path("\xc0\xaf").wstring().find(u'/'), std::u16string::npos);  // overlong "/"
}

TEST(PathWideTest, PathFromWideReadsUtf16) {
  // Starts with an error set, to show that success clears it.
  std::error_code ec = std::make_error_code(std::errc::io_error);
  const path p = pathFromWide(u"/home/\U0001F600/x", ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(p, path("/home/\xf0\x9f\x98\x80/x"));
}

TEST(PathWideTest, LoneSurrogatesGiveAnErrorCode) {
  for (const std::u16string& text : {std::u16string(u"a") + char16_t(0xD800),
                                     std::u16string(1, char16_t(0xDC00)) + u"b",
                                     std::u16string(u"\xD800\xD800")}) {
    std::error_code ec;
    const path p = pathFromWide(text, ec);
    EXPECT_EQ(ec, std::errc::illegal_byte_sequence);
    EXPECT_TRUE(p.empty());
  }
}

}  // namespace
}  // namespace varnok::filesystem

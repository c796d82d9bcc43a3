/*
 * Pins the byte-level rules of the text helpers: ASCII-only case folding, unsigned byte order,
 * exact prefix matching, splitting at blanks outside quotes, and trimming of surrounding white
 * space. Comparison, splitting and trimming run from tables in which each row becomes one test;
 * the remaining checks are direct assertions. The input views point into string literals, which
 * live for the whole run, so the rows own no input text.
 */
#include "common/src/text/StringUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varnok::text {
namespace {

using ::testing::ElementsAre;

struct CompareCase {
  // Becomes part of the test's name, so it must be unique within its table and hold only
  // characters that are valid in an identifier.
  const char* name;
  std::string_view a;
  std::string_view b;
  bool equal;
  // At most one of the two order flags may be true, and both are false exactly when `equal` is
  // true.
  bool aLessB;
  bool bLessA;
};

class IgnoreCaseTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(IgnoreCaseTest, EqualityAndOrderAgree) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(iequals(c.a, c.b), c.equal);
  EXPECT_EQ(iequals(c.b, c.a), c.equal);
  // The sizes are passed explicitly because data() of a view need not end in a zero byte, and the
  // EmbeddedZero row has one in the middle.
  EXPECT_EQ(equalsIgnoreCase(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.equal);
  EXPECT_EQ(lessIgnoreCase(c.a, c.b), c.aLessB);
  EXPECT_EQ(lessIgnoreCase(c.b, c.a), c.bLessA);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, IgnoreCaseTest,
    ::testing::Values(
        CompareCase{"SameWordOtherCase", "Java", "JAVA", true, false, false},
        CompareCase{"ProperPrefix", "Java", "Javas", false, true, false},
        CompareCase{"LastLetterDecides", "abc", "ABD", false, true, false},
        CompareCase{"AllLetters", "ABC", "abc", true, false, false},
        CompareCase{"BothEmpty", "", "", true, false, false},
        CompareCase{"EmptySortsFirst", "", "a", false, true, false},
        // "_" lies between the upper- and lower-case letters: lower-casing puts it first.
        CompareCase{"UnderscoreBeforeLetters", "_", "A", false, true, false},
        // Case folding is ASCII only: "Ä" (C3 84) and "ä" (C3 A4) stay different.
        CompareCase{"NonAsciiNotFolded", "\xc3\x84", "\xc3\xa4", false, true, false},
        // Bytes compare unsigned, so a UTF-8 lead byte sorts after every ASCII letter.
        CompareCase{"HighByteAfterAscii", "z", "\xc3\xa4", false, true, false},
        CompareCase{"EmbeddedZero", std::string_view("a\0b", 3), std::string_view("A\0B", 3),
                    true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EqualsIgnoreCaseTest, ReadsOnlyTheGivenLengths) {
  const char* name = "ByNameTrailing";
  // The first six bytes are "ByName", which match; with seven the lengths already differ, 7
  // against 6.
  EXPECT_TRUE(equalsIgnoreCase(name, 6, "BYNAME", 6));
  EXPECT_FALSE(equalsIgnoreCase(name, 7, "BYNAME", 6));
}

// A prefix may be the whole text, and the empty prefix fits the empty text too; a text shorter
// than its prefix does not match.
TEST(StartsWithTest, ComparesBytesExactly) {
  EXPECT_TRUE(startsWith("latest-release", "latest-"));
  EXPECT_TRUE(startsWith("latest-", "latest-"));
  EXPECT_TRUE(startsWith("anything", ""));
  EXPECT_TRUE(startsWith("", ""));
  EXPECT_FALSE(startsWith("latest", "latest-"));
  EXPECT_FALSE(startsWith("Latest-release", "latest-"));
  EXPECT_FALSE(startsWith("", "a"));
}

struct SplitCase {
  const char* name;
  std::string_view text;
  // Empty parts are kept, so n separating blanks give n + 1 parts: two blanks alone give three
  // empty ones. Quotes stay in the part they belong to.
  std::vector<std::string> parts;
};

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, SplitsAtBlanksOutsideQuotes) {
  EXPECT_EQ(splitString(GetParam().text), GetParam().parts);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitStringTest,
    ::testing::Values(
        SplitCase{"Empty", "", {""}},
        SplitCase{"OneWord", "-Xmx2G", {"-Xmx2G"}},
        SplitCase{"TwoWords", "-Xmx2G -XX:+UseG1GC", {"-Xmx2G", "-XX:+UseG1GC"}},
        SplitCase{"DoubleBlank", "a  b", {"a", "", "b"}},
        SplitCase{"TrailingBlank", "a ", {"a", ""}},
        SplitCase{"LeadingBlank", " a", {"", "a"}},
        SplitCase{"OnlyBlanks", "  ", {"", "", ""}},
        SplitCase{"QuotedBlankKept", "\"a b\" c", {"\"a b\"", "c"}},
        SplitCase{"QuoteInsideWord", "-Dx=\"1 2\" -Dy", {"-Dx=\"1 2\"", "-Dy"}},
        SplitCase{"UnclosedQuote", "\"a b", {"\"a b"}},
        SplitCase{"EmptyQuotes", "\"\"", {"\"\""}},
        // Only the blank separates: tabs and line feeds stay in the part.
        SplitCase{"TabIsNoSeparator", "a\tb\nc", {"a\tb\nc"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToLowerTest, LowersAsciiLettersOnly) {
  EXPECT_EQ(toLower("ByName"), "byname");
  EXPECT_EQ(toLower(""), "");
  // '@' and '[' enclose A to Z, and '`' and '{' enclose a to z, so a letter range that is off by
  // one shows here.
  EXPECT_EQ(toLower("A-Z_0@[`{"), "a-z_0@[`{");
  // "ÄÖ" in UTF-8: the bytes of multi-byte sequences pass unchanged.
  EXPECT_EQ(toLower("\xc3\x84\xc3\x96X"), "\xc3\x84\xc3\x96x");
}

struct TrimCase {
  const char* name;
  std::string_view text;
  // Holds its own length, which lets ZeroByteKept expect a string of one zero byte.
  std::string trimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, DropsSurroundingWhiteSpace) {
  EXPECT_EQ(trim(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TrimTest,
    ::testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"OnlyBlanks", "    ", ""},
                      TrimCase{"OnlyWhiteSpace", " \t\n\v\f\r", ""},
                      TrimCase{"BothEnds", " \t\n\v\f\rx y\r\n", "x y"},
                      TrimCase{"InnerKept", "a \t b", "a \t b"},
                      TrimCase{"NothingToTrim", "x", "x"},
                      // A no-break space (C2 A0) is not white space to the C runtime.
                      TrimCase{"NoBreakSpaceKept", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
                      TrimCase{"ZeroByteKept", std::string_view(" \0 ", 3), std::string(1, '\0')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnok::text

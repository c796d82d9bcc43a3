/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, and that malformed input gives no
 * result at all. Valid pairs run through both functions from one table; two more tables feed each
 * function the input it must reject. Rejection covers the whole text: a valid start, such as the
 * "ok" before a stray byte, is not returned.
 */
#include "common/src/text/Utf.h"

#include <gtest/gtest.h>

namespace varnok::text {
namespace {

using namespace std::string_literals;

struct UtfCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

class UtfRoundTripTest : public ::testing::TestWithParam<UtfCase> {};

TEST_P(UtfRoundTripTest, ConvertsBothWays) {
  EXPECT_EQ(utf8ToUtf16(GetParam().utf8), GetParam().utf16);
  EXPECT_EQ(utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

// SurrogatePair traced: code point 1F600 less 10000 is F600; its upper ten bits, 3D, give D83D and
// its lower ten, 200, give DE00.
INSTANTIATE_TEST_SUITE_P(
    Texts, UtfRoundTripTest,
    ::testing::Values(UtfCase{"Empty", "", u""}, UtfCase{"Ascii", "Quillmere", u"Quillmere"},
                      UtfCase{"TwoByte", "\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
                      UtfCase{"ThreeByte", "\xe2\x82\xac", u"\u20ac"},
                      UtfCase{"SurrogatePair", "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
                      UtfCase{"LargestCodePoint", "\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
                      UtfCase{"EmbeddedZero", "a\0b"s, u"a\0b"s}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidUtf16Case {
  const char* name;
  std::u16string text;
};

class InvalidUtf16Test : public ::testing::TestWithParam<InvalidUtf16Case> {};

TEST_P(InvalidUtf16Test, GivesNothing) {
  // An empty string would not pass here: it is the valid result for empty input, as the Empty row
  // shows.
  EXPECT_EQ(utf16ToUtf8(GetParam().text), std::nullopt);
}

// The letter stands in a literal of its own because "a" is a hex digit and would otherwise extend
// the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Texts, InvalidUtf16Test,
    ::testing::Values(InvalidUtf16Case{"LoneHighSurrogateAtEnd", u"a\xd83d"},
                      InvalidUtf16Case{"LoneLowSurrogate", u"\xde00" "a"},
                      InvalidUtf16Case{"HighSurrogateBeforeLetter", u"\xd83d" "a"},
                      InvalidUtf16Case{"TwoHighSurrogates", u"\xd83d\xd83d"}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidUtf8Case {
  const char* name;
  std::string text;
};

class InvalidUtf8Test : public ::testing::TestWithParam<InvalidUtf8Case> {};

TEST_P(InvalidUtf8Test, GivesNothing) {
  EXPECT_EQ(utf8ToUtf16(GetParam().text), std::nullopt);
}

// Decoded without checks, C0 AF would give 2F, ED A0 80 the surrogate D800, and F4 90 80 80 the
// value 110000, one past the largest code point.
INSTANTIATE_TEST_SUITE_P(
    Texts, InvalidUtf8Test,
    ::testing::Values(InvalidUtf8Case{"TruncatedSequence", "a\xc3"},
                      InvalidUtf8Case{"LoneContinuationByte", "\x80"},
                      InvalidUtf8Case{"OverlongSlash", "\xc0\xaf"},
                      InvalidUtf8Case{"EncodedSurrogate", "\xed\xa0\x80"},
                      InvalidUtf8Case{"BeyondLargestCodePoint", "\xf4\x90\x80\x80"},
                      InvalidUtf8Case{"ByteFF", "ok\xff"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnok::text

/*
 * Checks base64 encoding and decoding against known pairs, malformed texts and one input of over
 * three megabytes. The known pairs run in both directions, so an error in one function cannot be
 * hidden by a matching error in the other. Malformed texts must throw std::runtime_error with the
 * exact message for their fault.
 */
#include "common/src/text/Base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace varnok::text {
namespace {

// Bytes are held in a std::string, which keeps its length and so can contain zero bytes.
struct Base64Case {
  const char* name;
  std::string bytes;
  std::string text;
};

class Base64VectorTest : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64VectorTest, EncodesAndDecodesBothWays) {
  const Base64Case& c = GetParam();
  EXPECT_EQ(base64Encode(c.bytes), c.text);
  const std::vector<std::uint8_t> decoded = base64Decode(c.text);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes);
}

using namespace std::string_literals;
// The `s` suffix keeps the literal's full length: without it "\0\0\0\0" would end at its first
// zero and become empty. Four zero bytes fill one group of three and leave one over, giving "AAAA"
// and "AA==". The case names become part of the test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Rfc4648, Base64VectorTest,
    ::testing::Values(Base64Case{"Empty", "", ""}, Base64Case{"f", "f", "Zg=="},
                      Base64Case{"fo", "fo", "Zm8="}, Base64Case{"foo", "foo", "Zm9v"},
                      Base64Case{"foob", "foob", "Zm9vYg=="},
                      Base64Case{"fooba", "fooba", "Zm9vYmE="},
                      Base64Case{"foobar", "foobar", "Zm9vYmFy"},
                      Base64Case{"abc", "abc", "YWJj"}, Base64Case{"ab", "ab", "YWI="},
                      Base64Case{"a", "a", "YQ=="},
                      // The two characters beyond the letters and digits, and a zero byte.
                      Base64Case{"HighBytes", "\xfb\xff\xbf"s, "+/+/"},
                      Base64Case{"ZeroBytes", "\0\0\0\0"s, "AAAAAA=="}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidBase64Case {
  const char* name;
  const char* text;
  const char* message;
};

class Base64InvalidTest : public ::testing::TestWithParam<InvalidBase64Case> {};

// Only std::runtime_error is caught; another exception type leaves the body and the test fails.
TEST_P(Base64InvalidTest, ThrowsWithItsReason) {
  const InvalidBase64Case& c = GetParam();
  try {
    (void)base64Decode(c.text);
    FAIL() << "decoded malformed text " << c.text;
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

// A text meant to reach the padding or character checks must have a length that is a multiple of
// four. "QU" plus the two bytes \xc3\xa9 makes four; "QUJD\n" makes five and fails on length. The
// \xc3 and \xa9 bytes are negative where char is signed.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Base64InvalidTest,
    ::testing::Values(
        InvalidBase64Case{"TwoCharacters", "QQ", "Invalid base64 length!"},
        InvalidBase64Case{"TrailingNewline", "QUJD\n", "Invalid base64 length!"},
        InvalidBase64Case{"ThreePaddings", "Q===", "Invalid padding in base64!"},
        InvalidBase64Case{"OnlyPadding", "====", "Invalid padding in base64!"},
        InvalidBase64Case{"PaddingThenLetter", "QQ=A", "Invalid padding in base64!"},
        InvalidBase64Case{"PaddingInsideText", "QQ==QUJD", "Invalid padding in base64!"},
        InvalidBase64Case{"Asterisk", "QU*D", "Invalid character in base64!"},
        InvalidBase64Case{"Blank", "QU D", "Invalid character in base64!"},
        InvalidBase64Case{"UrlAlphabet", "-_-_", "Invalid character in base64!"},
        InvalidBase64Case{"HighByte", "QU\xc3\xa9", "Invalid character in base64!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Test, LongInputRoundTripsAcrossEncoderChunks) {
  // Longer than one encoder chunk, and not a multiple of three.
  std::string bytes(3 * (1 << 20) + 7, '\0');
  // As a char, i * 131 alone repeats every 256 bytes; the shifted part alters the pattern every
  // 512.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::string text = base64Encode(bytes);
  // 3145735 bytes leave one over after groups of three, so the text has 1048579 groups, or 4194316
  // characters with padding.
  ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const std::vector<std::uint8_t> decoded = base64Decode(text);
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of data.
  EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == bytes);
}

}  // namespace
}  // namespace varnok::text

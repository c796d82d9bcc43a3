/*
 * Checks hex encoding against fixed bytes, and the random generators by the length, alphabet,
 * distinctness and byte coverage of their output, since the values themselves cannot be predicted.
 */
#include "common/src/text/RandomHex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace varnok::text {
namespace {

using ::testing::MatchesRegex;

TEST(HexEncodeTest, TwoLowerCaseDigitsPerByte) {
  using namespace std::string_literals;
  EXPECT_EQ(hexEncode(""), "");
  // The s suffix makes a std::string of known length; as a plain C string the input would end at
  // its leading zero byte.
  EXPECT_EQ(hexEncode("\x00\x01\x0f\x10\x7f\x80\xab\xff"s), "00010f107f80abff");
}

TEST(RandomHexTest, LengthAndAlphabet) {
  EXPECT_EQ(generateRandomHex(0), "");
  EXPECT_THAT(generateRandomHex(1), MatchesRegex("[0-9a-f]{2}"));
  EXPECT_THAT(generateRandomHex(5), MatchesRegex("[0-9a-f]{10}"));
  EXPECT_THAT(generateRandomString(), MatchesRegex("[0-9a-f]{32}"));
}

TEST(RandomHexTest, IdsDoNotRepeat) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i)
    ids.insert(generateRandomString());
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(RandomHexTest, RandomByteCoversAllValues) {
  // 20,000 draws miss one of 256 values with a chance of about 256 * e^-78: never.
  std::set<int> seen;
  for (int i = 0; i < 20000 && seen.size() < 256; ++i)
    seen.insert(randomByte());
  EXPECT_EQ(seen.size(), 256u);
}

}  // namespace
}  // namespace varnok::text

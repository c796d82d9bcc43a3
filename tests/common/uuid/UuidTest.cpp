/*
 * Checks the text form of UUIDs made from fixed bytes and from random ones, including the version
 * and variant digits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/src/uuid/Uuid.h"

namespace {

struct BytesCase {
  const char* name;
  std::array<std::uint8_t, 16> bytes;
  const char* text;
};

class UuidFromBytesTest : public ::testing::TestWithParam<BytesCase> {};

// Multi-byte fields are read little-endian; version and variant bits are forced.
TEST_P(UuidFromBytesTest, FormatsFieldsInOrder) {
  const Uuid uuid = Uuid::fromRandomBytes(GetParam().bytes);
  EXPECT_TRUE(uuid.engaged);
  EXPECT_EQ(uuid.toString(), GetParam().text);
}

// In the first row bytes 0 to 3 read backwards give 03020100, and bytes 6 and 7 give 0706, whose
// top digit becomes 4: 4706. Byte 8 is 0x08 and gets the top bits 10, so it prints as 88. From
// there on the bytes keep their order. With all ones the same two bits turn ff into bf.
INSTANTIATE_TEST_SUITE_P(
    Bytes,
    UuidFromBytesTest,
    ::testing::Values(BytesCase{"Counting",
                                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                "03020100-0504-4706-8809-0a0b0c0d0e0f"},
                      BytesCase{"AllOnes",
                                {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff},
                                "ffffffff-ffff-4fff-bfff-ffffffffffff"},
                      BytesCase{"AllZero", {}, "00000000-0000-4000-8000-000000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UuidTest, NotEngagedUntilMade) {
  EXPECT_FALSE(Uuid{}.engaged);
  EXPECT_TRUE(generateUuid().engaged);
}

TEST(UuidTest, GeneratedTextsAreRandomVersion4InBothForms) {
  const std::string withDashes = generateUuidString(true);
  EXPECT_THAT(withDashes,
              ::testing::MatchesRegex(
                  "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  // Without dashes, 12 + 1 + 3 + 1 + 15 makes the same 32 digits.
  const std::string plain = generateUuidString(false);
  EXPECT_THAT(plain, ::testing::MatchesRegex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
  EXPECT_NE(generateUuidString(true), withDashes);
}

}  // namespace

/*
 * Checks the SHA1 class against known digests, with the input given whole, in uneven pieces and
 * byte by byte. A digest must depend only on the bytes and not on how they were cut, so each case
 * runs through all three tests. The remaining tests cover the object's life: final() leaves it
 * ready for new input, and a move takes the bytes hashed so far along.
 */
#include "common/src/hash/SHA1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace varnok::hash {
namespace {

using namespace std::string_literals;

struct DigestCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // differ from case to case.
  const char* name;
  std::string input;
  const char* digest;
};

// Feeds `input` to `sha1` in pieces whose sizes cycle through `sizes`.
template <size_t N>
void updateInPieces(SHA1& sha1, std::string_view input, const std::array<size_t, N>& sizes) {
  for (size_t offset = 0, i = 0; offset < input.size(); ++i) {
    // The last piece is cut to what is left: 55 bytes with sizes 1, 13 and 64 go in as 1, 13 and
    // 41. Empty input makes no call at all.
    const size_t size = std::min(sizes[i % N], input.size() - offset);
    sha1.update(input.data() + offset, size);
    offset += size;
  }
}

class SHA1VectorTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(SHA1VectorTest, WholeInput) {
  EXPECT_EQ(sha1OfString(GetParam().input), GetParam().digest);
}

TEST_P(SHA1VectorTest, InputInOddPieces) {
  // Pieces that end on both sides of every block boundary, some longer than a block.
  SHA1 sha1;
  // The pieces end at 1, 14, 78, 205, 268 and 4367 bytes. One round moves the position within a
  // 64-byte block on by 15, so long inputs meet the block boundaries at changing places.
  updateInPieces(sha1, GetParam().input, std::array<size_t, 6>{1, 13, 64, 127, 63, 4099});
  EXPECT_EQ(sha1.final(), GetParam().digest);
}

TEST_P(SHA1VectorTest, InputOneByteAtATime) {
  SHA1 sha1;
  // No call brings a full block, so each block has to be gathered in the object over 64 calls.
  updateInPieces(sha1, GetParam().input, std::array<size_t, 1>{1});
  EXPECT_EQ(sha1.final(), GetParam().digest);
}

// The lengths sit around the padding limit. One marker byte and eight length bytes follow the
// input, so 55 bytes fill one block and 119 fill two, while 56 and 120 each need one more.
INSTANTIATE_TEST_SUITE_P(
    Standard, SHA1VectorTest,
    ::testing::Values(
        DigestCase{"Empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        DigestCase{"Abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{"Fox", "The quick brown fox jumps over the lazy dog",
                   "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        // 55 bytes: the length still fits into the last block; 56 needs one more.
        DigestCase{"Bytes55", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        DigestCase{"Bytes56", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        DigestCase{"TwoBlockMessage", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        DigestCase{"Bytes63", std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        DigestCase{"Bytes64", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        DigestCase{"Bytes65", std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
        DigestCase{"Bytes119", std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        DigestCase{"Bytes120", std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
        DigestCase{"MillionA", std::string(1000000, 'a'),
                   "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SHA1Test, ZeroBytesAreInput) {
  // The s suffix keeps the full length of 3, where a plain C string would end at the zero byte.
  // The view stops before c, so both sides hash the same three bytes.
  EXPECT_EQ(sha1OfString("a\0b"s), sha1OfString(std::string_view("a\0bc", 3)));
  EXPECT_NE(sha1OfString("a\0b"s), sha1OfString("a"));
}

TEST(SHA1Test, FinalResetsForNewInput) {
  SHA1 sha1;
  // 100 bytes are one full block and 36 left over, so final() has to drop both the running state
  // and the buffered rest.
  sha1.update(std::string(100, 'x'));
  (void)sha1.final();
  sha1.update("abc");
  EXPECT_EQ(sha1.final(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // With nothing added since the last final(), the result is the digest of empty input, not the
  // previous one again.
  EXPECT_EQ(sha1.final(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(SHA1Test, MovedDigestKeepsItsInput) {
  SHA1 first;
  first.update("ab");
  SHA1 second(std::move(first));
  second.update("c");
  EXPECT_EQ(second.final(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // second was reset by its final(), so first receives a fresh state and can be used again,
  // although it had been moved from.
  first = std::move(second);
  first.update("abc");
  EXPECT_EQ(first.final(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace varnok::hash

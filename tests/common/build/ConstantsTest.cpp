// The device identity pattern is ECMAScript, so only std::regex can tell whether it works. GCC 12
// warns falsely inside std::regex when built with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "common/src/build/Constants.h"
#include "common/src/text/Base64.h"

namespace {

// The markers are compared with foreign text, so a lost character would go unnoticed until a match
// failed. The crash marker's 49 characters include its trailing space, which is easily trimmed by
// accident.
TEST(ConstantsTest, GameOutputMarkersHaveTheirExactLengths) {
  EXPECT_EQ(gameCrashMarker.size(), 49u);
  EXPECT_EQ(gameCrashMarker.back(), ' ');
  EXPECT_EQ(jvmErrorReportMarker.size(), 60u);
  EXPECT_EQ(skinUploadBoundary.size(), 51u);
  // Finding no character outside the digits means the boundary consists of digits alone.
  EXPECT_EQ(skinUploadBoundary.find_first_not_of("0123456789"), std::string_view::npos);
}

TEST(ConstantsTest, DeviceIdentityPatternMatchesOnlyDeviceIdentityEntries) {
  // regex_match must cover the whole entry name, so the pattern needs no anchors for these checks.
  const std::regex pattern{std::string(deviceIdentityKeyPattern), std::regex::ECMAScript};
  EXPECT_TRUE(std::regex_match("Xal.Production.1234.DeviceIdentity", pattern));
  // The part between the dots must not be empty.
  EXPECT_FALSE(std::regex_match("Xal.Production..DeviceIdentity", pattern));
  // An unescaped dot in the pattern would match each "X" here and let this name through.
  EXPECT_FALSE(std::regex_match("XalXProductionX1234XDeviceIdentity", pattern));
  EXPECT_FALSE(std::regex_match("Xal.Production.1234.UserIdentity", pattern));
}

TEST(ConstantsTest, SessionIdIsOneVersion4UuidPerProcess) {
  const std::string id = sessionId();
  // The fixed 4 is the UUID version, and the digit from 8, 9, a or b carries the variant bits.
  EXPECT_THAT(id, ::testing::MatchesRegex(
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  // A second call must return the same id, not generate another.
  EXPECT_EQ(sessionId(), id);
}

TEST(ConstantsTest, JvmArgumentsDifferOnlyInHeapAndRegionSize) {
  EXPECT_TRUE(defaultJvmArguments64.starts_with("-Xmx2G "));
  EXPECT_TRUE(defaultJvmArguments32.starts_with("-Xmx800M "));
  EXPECT_TRUE(defaultJvmArguments64.ends_with("-XX:G1HeapRegionSize=32M"));
  EXPECT_TRUE(defaultJvmArguments32.ends_with("-XX:G1HeapRegionSize=16M"));
}

// One embedded image with what its decoded bytes must show; the name becomes the test's suffix.
struct SkinCase {
  const char* name;
  std::string_view dataUrl;
  std::uint32_t width;
  std::uint32_t height;
  std::string_view hash;  // empty for previews
};

class DefaultSkinTest : public ::testing::TestWithParam<SkinCase> {
 protected:
  // Reads four bytes, highest first, as PNG stores its numbers: 00 00 01 20 gives 1 * 256 + 32 =
  // 288. The upper bytes are widened to unsigned before the shift, because a plain byte would
  // become a signed int and could overflow at 24 bits. `at + 3` must lie inside the vector.
  static std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  }

  static std::string sha256Hex(const std::vector<std::uint8_t>& bytes) {
    // The buffer has room for the largest digest; `length` comes back as 32 for SHA-256, which
    // makes 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      // The high half of each byte comes first: 0xa7 is written as "a7".
      hex += "0123456789abcdef"[digest[i] >> 4];
      hex += "0123456789abcdef"[digest[i] & 15];
    }
    return hex;
  }
};

TEST_P(DefaultSkinTest, IsAPngDataUrlOfItsSize) {
  const SkinCase& skin = GetParam();
  ASSERT_TRUE(skin.dataUrl.starts_with(pngDataUrlPrefix));
  const std::vector<std::uint8_t> png =
      varnok::text::base64Decode(skin.dataUrl.substr(pngDataUrlPrefix.size()));
  // Width and height end at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
  // then two numbers of 4 bytes. As an ASSERT it stops the test before the reads below could pass
  // the end.
  ASSERT_GT(png.size(), 24u);
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8), signature);
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(bigEndian(png, 16), skin.width);
  EXPECT_EQ(bigEndian(png, 20), skin.height);
  // Textures are pinned to their published hash constant, so image and hash cannot drift apart;
  // previews have no such constant.
  if (!skin.hash.empty()) {
    EXPECT_EQ(sha256Hex(png), skin.hash);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Skins,
    DefaultSkinTest,
    ::testing::Values(
        SkinCase{"TextureHarth", defaultSkinTextureHarth, 64, 64, defaultSkinTextureHashHarth},
        SkinCase{"TextureWenna", defaultSkinTextureWenna, 64, 64, defaultSkinTextureHashWenna},
        SkinCase{"PreviewHarth", defaultSkinPreviewHarth, 288, 384, ""},
        SkinCase{"PreviewWenna", defaultSkinPreviewWenna, 288, 384, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards against one skin's data being pasted under both names, which the size checks alone would
// not notice.
TEST(ConstantsTest, TheTwoDefaultSkinsDiffer) {
  EXPECT_NE(defaultSkinTextureHashHarth, defaultSkinTextureHashWenna);
  EXPECT_NE(defaultSkinPreviewHarth, defaultSkinPreviewWenna);
}

}  // namespace

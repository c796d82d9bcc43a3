/*
 * Draws bytes from OpenSSL's random generator and turns them into hex text; the random functions
 * share one helper that throws when a draw fails, so no partly filled result reaches a caller.
 */
#include "common/src/text/RandomHex.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace varnok::text {
namespace {

std::string randomBytes(size_t count) {
  // A count of zero skips the loop and gives the empty string.
  std::string bytes(count, '\0');
  for (size_t offset = 0; offset < count;) {
    // RAND_bytes takes an int count.
    const size_t chunk = std::min<size_t>(count - offset, INT_MAX);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + offset),
                   static_cast<int>(chunk)) != 1)
      throw std::out_of_range("invalid random_device value");
    offset += chunk;
  }
  return bytes;
}

}  // namespace

std::uint8_t randomByte() {
  return static_cast<std::uint8_t>(randomBytes(1)[0]);
}

std::string generateRandomHex(size_t byteCount) {
  return hexEncode(randomBytes(byteCount));
}

std::string generateRandomString() {
  return generateRandomHex(16);
}

std::string hexEncode(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Unsigned keeps both table indexes within 0 to 15: 0xA7 gives 10 and 7, so "a7".
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 0x0F];
  }
  return out;
}

}  // namespace varnok::text

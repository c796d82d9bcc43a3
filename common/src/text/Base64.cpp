/*
 * Converts between bytes and padded Base64 text. Encoding passes the input to OpenSSL chunk by
 * chunk and lets each call write behind the previous one in a presized string. Decoding works
 * without the library: it takes four characters at a time through a lookup table built at compile
 * time, after a length check that keeps the group loop inside the text.
 */
#include "common/src/text/Base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace varnok::text {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecodeTable = makeDecodeTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  // EVP_EncodeBlock takes an int length: feed it whole groups of three, well below INT_MAX.
  constexpr size_t kChunk = 3 * (1 << 20);
  size_t written = 0;
  for (size_t offset = 0; offset < bytes.size(); offset += kChunk) {
    const size_t length = std::min(kChunk, bytes.size() - offset);
    // Each call also writes a terminating NUL behind its characters. The next chunk overwrites it,
    // and the last one lands on the string's own terminator. Only the last chunk can be shorter
    // than a multiple of three, so padding appears only at the end.
    written += static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                        static_cast<int>(length)));
  }
  out.resize(written);
  return out;
}

std::vector<std::uint8_t> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0)
    throw std::runtime_error("Invalid base64 length!");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const size_t n = text.size();
  for (size_t group = 0; group < n; group += 4) {
    std::uint32_t bits = 0;
    size_t sextets = 0;
    for (size_t i = group; i < group + 4; ++i) {
      const char c = text[i];
      if (c == '=') {
        const bool last = i == n - 1;
        const bool secondToLast = i == n - 2 && text[n - 1] == '=';
        if (!last && !secondToLast)
          throw std::runtime_error("Invalid padding in base64!");
        break;
      }
      // Without the unsigned cast, bytes from 0x80 up could give a negative index.
      const std::uint8_t value = kDecodeTable[static_cast<unsigned char>(c)];
      if (value == kNotInAlphabet)
        throw std::runtime_error("Invalid character in base64!");
      bits = (bits << 6) | value;
      ++sextets;
    }
    // Two sextets carry one byte, three carry two, four carry three; high bits first.
    bits <<= 6 * (4 - sextets);
    // "TWE=" has the sextets 19, 22 and 4, so two bytes come out: 0x4D and 0x61.
    for (size_t b = 0; b + 1 < sextets; ++b)
      out.push_back(static_cast<std::uint8_t>(bits >> (16 - 8 * b)));
  }
  return out;
}

}  // namespace varnok::text

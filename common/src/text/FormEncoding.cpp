/*
 * Percent-encodes and decodes form text byte by byte; a blank is written as "%20", while the
 * decoder takes both "%20" and "+", so decoding an encoded text gives back the original.
 */
#include "common/src/text/FormEncoding.h"

namespace varnok::text {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string formEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes from 0x80 up too.
    const auto c = static_cast<unsigned char>(byte);
    if (isUnreserved(c)) {
      out += byte;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string formDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace varnok::text

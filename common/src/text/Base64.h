#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Base64 with the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/") and "=" padding,
// without line breaks. Stateless: callable from any thread.
namespace varnok::text {

// Four characters for every started group of three bytes; the empty input gives "".
[[nodiscard]] std::string base64Encode(std::string_view bytes);

// Decodes `text`, which must be padded Base64 without white space. Malformed input throws
// std::runtime_error with "Invalid base64 length!" (length not a multiple of four),
// "Invalid padding in base64!" ("=" anywhere but the last one or two places) or
// "Invalid character in base64!".
[[nodiscard]] std::vector<std::uint8_t> base64Decode(std::string_view text);

}  // namespace varnok::text

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Random identifiers from the system's cryptographic random source, and lower-case hex text.
// Callable from any thread. A failing random source throws std::out_of_range with
// "invalid random_device value".
namespace varnok::text {

// One random byte.
[[nodiscard]] std::uint8_t randomByte();

// `byteCount` random bytes, each as two lower-case hex digits.
[[nodiscard]] std::string generateRandomHex(size_t byteCount);

// 16 random bytes: 32 lower-case hex digits (the ids of launch profiles).
[[nodiscard]] std::string generateRandomString();

// Each byte of `bytes` as two lower-case hex digits, "0" first below 16.
[[nodiscard]] std::string hexEncode(std::string_view bytes);

}  // namespace varnok::text

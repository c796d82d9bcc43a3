#pragma once

#include <array>
#include <cstdint>
#include <string>

// A random (version 4) UUID. The fields are filled in memory order from 16 random bytes, the
// multi-byte fields read as little-endian numbers.
struct Uuid {
  std::uint32_t time_low = 0;
  std::uint16_t time_mid = 0;
  std::uint16_t time_hi_and_version = 0;       // top four bits: the version, 4
  std::uint8_t clock_seq_hi_and_reserved = 0;  // top two bits: the variant, 1 then 0
  std::uint8_t clock_seq_low = 0;
  std::array<std::uint8_t, 6> node{};
  bool engaged = false;  // true when the random bytes were obtained

  // The 36-character text: lower-case hex digits with dashes at offsets 8, 13, 18 and 23.
  std::string toString() const;

  // The UUID made of `bytes` with the version and variant bits set.
  static Uuid fromRandomBytes(const std::array<std::uint8_t, 16>& bytes);
};

// A new UUID from cryptographically strong random bytes; not engaged, after an error breadcrumb
// and an error report, when no random bytes could be had. Callable from any thread.
Uuid generateUuid();

// The text of a new UUID: 36 characters with dashes, or 32 without. The engaged flag is not
// checked. Callable from any thread.
std::string generateUuidString(bool withDashes);

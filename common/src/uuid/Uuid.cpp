/*
 * Makes version 4 UUIDs from OpenSSL's random bytes and writes them as text. generateUuid()
 * fetches 16 bytes, fromRandomBytes() spreads them over the fields, and format() prints those.
 * When no bytes can be had the fields stay zero, and generateUuidString() still returns text of
 * the usual length.
 */
#include "common/src/uuid/Uuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "common/src/logging/LogStatements.h"

namespace {

std::string format(const Uuid& uuid, bool withDashes) {
  const char* pattern = withDashes ? "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
                                   : "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x";
  // Room for 36 characters and the closing NUL; the zero-padded widths keep the length fixed.
  char text[37];
  std::snprintf(text, sizeof text, pattern, uuid.time_low, uuid.time_mid, uuid.time_hi_and_version,
                uuid.clock_seq_hi_and_reserved, uuid.clock_seq_low, uuid.node[0], uuid.node[1],
                uuid.node[2], uuid.node[3], uuid.node[4], uuid.node[5]);
  return text;
}

template <class Number>
Number littleEndian(const std::uint8_t* bytes) {
  Number value = 0;
  // Goes from the last byte to the first, so 78 56 34 12 gives 0x12345678 on any host.
  for (std::size_t i = sizeof(Number); i-- > 0;)
    value = static_cast<Number>(value << 8 | bytes[i]);
  return value;
}

}  // namespace

std::string Uuid::toString() const {
  return format(*this, true);
}

Uuid Uuid::fromRandomBytes(const std::array<std::uint8_t, 16>& bytes) {
  Uuid uuid;
  uuid.time_low = littleEndian<std::uint32_t>(&bytes[0]);
  uuid.time_mid = littleEndian<std::uint16_t>(&bytes[4]);
  // Keeps the low 12 bits and sets the version: 0xabcd becomes 0x4bcd.
  uuid.time_hi_and_version =
      static_cast<std::uint16_t>((littleEndian<std::uint16_t>(&bytes[6]) & 0x0fff) | 0x4000);
  // Keeps the low six bits under the variant: 0xff becomes 0xbf.
  uuid.clock_seq_hi_and_reserved = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  uuid.clock_seq_low = bytes[9];
  std::memcpy(uuid.node.data(), &bytes[10], uuid.node.size());
  uuid.engaged = true;
  return uuid;
}

Uuid generateUuid() {
  std::array<std::uint8_t, 16> bytes{};
  const int result = RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  // Failure can be 0 or -1, so a plain truth test would take -1 for success.
  if (result == 1)
    return Uuid::fromRandomBytes(bytes);
  QUILL_LOG_BREADCRUMB(Error, auth)
      << "RAND_bytes returned " << result << " and failed with error code " << ERR_get_error()
      << " while trying to generate an UUID.";
  QUILL_REPORT(Error) << "RAND_bytes failed while trying to generate an UUID";
  return Uuid{};
}

std::string generateUuidString(bool withDashes) {
  return format(generateUuid(), withDashes);
}

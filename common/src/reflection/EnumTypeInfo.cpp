/*
 * Does the enum name work that needs no enum type: nameAt widens the stored value to 64 bits for
 * the virtual nameOf, and the detail helpers cut and compare names for the header's templates.
 */
#include "common/src/reflection/EnumTypeInfo.h"

#include <cstdint>
#include <cstring>

#include "common/src/text/StringUtils.h"

namespace reflection {
namespace {

std::int64_t enumStorage(const TypeInfo& underlying, const void* object) {
  if (describes<std::int32_t>(underlying))
    return *static_cast<const std::int32_t*>(object);
  if (describes<std::uint32_t>(underlying))
    return *static_cast<const std::uint32_t*>(object);
  if (describes<std::int8_t>(underlying))
    return *static_cast<const std::int8_t*>(object);
  if (describes<std::uint8_t>(underlying))
    return *static_cast<const std::uint8_t*>(object);
  if (describes<std::int16_t>(underlying))
    return *static_cast<const std::int16_t*>(object);
  if (describes<std::uint16_t>(underlying))
    return *static_cast<const std::uint16_t*>(object);
  if (describes<std::int64_t>(underlying))
    return *static_cast<const std::int64_t*>(object);
  // Values above the int64 maximum turn negative here; nameOf's cast back to the storage type
  // restores them, so 2^64-1 travels as -1.
  if (describes<std::uint64_t>(underlying))
    return static_cast<std::int64_t>(*static_cast<const std::uint64_t*>(object));
  return 0;
}

}  // namespace

std::string_view EnumTypeInfo::nameAt(const void* object) const {
  return nameOf(enumStorage(underlyingType(), object));
}

namespace detail {

std::string_view enumNameOfText(const char* text) {
  // The view points into text, which must outlive it: "Paused = 3" gives "Paused", "Paused" all of
  // itself.
  return std::string_view(text, std::strcspn(text, " ="));
}

bool enumNameMatches(std::string_view candidate, std::string_view name) {
  return varnok::text::iequals(candidate, name);
}

}  // namespace detail
}  // namespace reflection

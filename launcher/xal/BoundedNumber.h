#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Json {
class Value;
}

// Numbers that come from outside (the identity service's answers, stored texts), read only
// within the range their use needs, and time arithmetic on them that saturates instead of
// overflowing. Used by the stand-in and by the identity code over it. Callable from any thread.
namespace xal {

// An integral JSON number in [min, max]; nothing for a fraction, a text, or any number outside
// the range (one too large for 64 bits included).
std::optional<std::int64_t> boundedInteger(const Json::Value& value,
                                           std::int64_t min,
                                           std::int64_t max);

// Decimal text in [min, max]: digits only, no sign, blank or trailing text.
std::optional<std::uint64_t> boundedDecimal(std::string_view text,
                                            std::uint64_t min,
                                            std::uint64_t max);
// The same with an optional leading "-" (a signed quantity such as a clock skew).
std::optional<std::int64_t> boundedSignedDecimal(std::string_view text,
                                                 std::int64_t min,
                                                 std::int64_t max);

// a + b and a * b, held at the ends of the type's range.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b);

// `from` plus `seconds`, held at the clock's ends.
std::chrono::system_clock::time_point saturatingLater(std::chrono::system_clock::time_point from,
                                                      std::int64_t seconds);

}  // namespace xal

/*
 * Reads integers from JSON values and decimal texts, refusing those outside the caller's range,
 * and does arithmetic that stops at the 64-bit limits. The signed parser is built on the unsigned
 * one, and the time function on both saturating operations.
 */
#include "launcher/xal/BoundedNumber.h"

#include <json/value.h>

#include <charconv>
#include <limits>

namespace xal {

std::optional<std::int64_t> boundedInteger(const Json::Value& value,
                                           std::int64_t min,
                                           std::int64_t max) {
  // isInt64 is true only for integral values that asInt64 converts without throwing.
  if (!value.isNumeric() || !value.isInt64())
    return std::nullopt;
  const std::int64_t number = value.asInt64();
  if (number < min || number > max)
    return std::nullopt;
  return number;
}

std::optional<std::uint64_t> boundedDecimal(std::string_view text,
                                            std::uint64_t min,
                                            std::uint64_t max) {
  // Also makes boundedSignedDecimal refuse "--5", which arrives here as "-5".
  if (text.empty() || text.front() < '0' || text.front() > '9')
    return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first non-digit, so "12x" yields 12 with `end` at the "x"; comparing
  // `end` refuses it. A number too large for 64 bits comes back as an error.
  if (error != std::errc() || end != text.data() + text.size() || number < min || number > max)
    return std::nullopt;
  return number;
}

std::optional<std::int64_t> boundedSignedDecimal(std::string_view text,
                                                 std::int64_t min,
                                                 std::int64_t max) {
  const bool negative = !text.empty() && text.front() == '-';
  // Capping the magnitude at the largest signed value keeps the casts and the negation below from
  // overflowing.
  const auto magnitude = boundedDecimal(negative ? text.substr(1) : text, 0,
                                        std::uint64_t{std::numeric_limits<std::int64_t>::max()});
  if (!magnitude)
    return std::nullopt;
  const std::int64_t number =
      negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
  if (number < min || number > max)
    return std::nullopt;
  return number;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum))
    return sum;
  // A sum overflows only when both operands have the same sign, so the sign of `b` alone tells
  // which end was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product))
    return product;
  // Neither factor can be zero after an overflow, so equal signs mean the product was too large
  // and different signs that it was too low.
  return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max()
                            : std::numeric_limits<std::int64_t>::min();
}

std::chrono::system_clock::time_point saturatingLater(std::chrono::system_clock::time_point from,
                                                      std::int64_t seconds) {
  using Duration = std::chrono::system_clock::duration;
  // Converts seconds to the clock's own ticks. With a nanosecond clock, 10,000,000,000 seconds
  // would be 10^19 ticks, above the limit of about 9.22 * 10^18, so the count is held there before
  // the addition.
  const std::int64_t ticks =
      saturatingMultiply(seconds, std::int64_t{Duration(std::chrono::seconds(1)).count()});
  return std::chrono::system_clock::time_point(
      Duration(saturatingAdd(from.time_since_epoch().count(), ticks)));
}

}  // namespace xal

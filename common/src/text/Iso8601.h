#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// ISO-8601 time stamps in UTC ("%FT%TZ", such as 2022-06-14T08:15:30.123Z) for system-clock
// time points. Every time is floored toward the past to the precision the text shows, also
// before 1970. Stateless: callable from any thread.
namespace varnok::text {

using MillisecondTime = std::chrono::sys_time<std::chrono::milliseconds>;

// Now, with exactly three fractional digits of seconds.
[[nodiscard]] std::string currentTimeIso8601();

// Now, in whole seconds (no fraction).
[[nodiscard]] std::string currentTimeIso8601Seconds();

// `time` in whole seconds, such as 2022-06-14T08:15:30Z.
[[nodiscard]] std::string formatIso8601(std::chrono::sys_seconds time);
template <class Duration>
[[nodiscard]] std::string formatIso8601(std::chrono::sys_time<Duration> time) {
  return formatIso8601(std::chrono::floor<std::chrono::seconds>(time));
}

// Reads "%FT%TZ" with up to three fractional digits, or else "%FT%T%Ez" with a numeric offset
// such as +02:00 (the result is then moved to UTC). The whole text must match one of the two
// forms; anything else gives nothing.
[[nodiscard]] std::optional<MillisecondTime> parseIso8601(std::string_view text);

}  // namespace varnok::text

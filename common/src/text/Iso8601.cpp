#include "common/src/text/Iso8601.h"

#include <date/date.h>

#include <sstream>

namespace varnok::text {
namespace {

constexpr const char* kUtcFormat = "%FT%TZ";
constexpr const char* kOffsetFormat = "%FT%T%Ez";

// True when the whole of `text` reads as `format`. The date library's seconds reader trips a
// false maybe-uninitialized warning once inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
bool parseWhole(std::string_view text, const char* format, MillisecondTime& out) {
  std::istringstream in{std::string(text)};
  MillisecondTime parsed;
  in >> date::parse(format, parsed);
  if (in.fail())
    return false;
  in.peek();  // sets eof when nothing is left
  if (!in.eof())
    return false;
  out = parsed;
  return true;
}
#pragma GCC diagnostic pop

}  // namespace

std::string currentTimeIso8601() {
  return date::format(kUtcFormat,
                      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
}

std::string currentTimeIso8601Seconds() {
  return formatIso8601(std::chrono::system_clock::now());
}

std::string formatIso8601(std::chrono::sys_seconds time) {
  return date::format(kUtcFormat, time);
}

std::optional<MillisecondTime> parseIso8601(std::string_view text) {
  MillisecondTime parsed;
  if (parseWhole(text, kUtcFormat, parsed) || parseWhole(text, kOffsetFormat, parsed))
    return parsed;
  return std::nullopt;
}

}  // namespace varnok::text

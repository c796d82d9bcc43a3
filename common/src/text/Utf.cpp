/*
 * Converts whole strings between UTF-8 and UTF-16 with the utf8 library's checked functions, which
 * both directions run through one helper that maps a library exception to an empty optional.
 */
#include "common/src/text/Utf.h"

#include <utf8.h>

#include <iterator>

namespace varnok::text {
namespace {

// Runs one of the library's checked conversions, turning its exceptions into nothing.
template <class Out, class In, class Convert>
std::optional<Out> convertChecked(In text, Convert convert) {
  Out out;
  // Only a first guess: one UTF-16 unit can become three UTF-8 bytes, and the inserter grows the
  // string as needed.
  out.reserve(text.size());
  try {
    convert(text.begin(), text.end(), std::back_inserter(out));
  } catch (const utf8::exception&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> utf16ToUtf8(std::u16string_view text) {
  return convertChecked<std::string>(
      text, [](auto begin, auto end, auto out) { utf8::utf16to8(begin, end, out); });
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
  return convertChecked<std::u16string>(
      text, [](auto begin, auto end, auto out) { utf8::utf8to16(begin, end, out); });
}

}  // namespace varnok::text

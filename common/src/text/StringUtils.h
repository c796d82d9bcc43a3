#pragma once

#include <string>
#include <string_view>
#include <vector>

// Byte-wise helpers on UTF-8 text. Letter case is that of ASCII: bytes of multi-byte UTF-8
// sequences are never changed or folded. Stateless and locale-independent: callable from any
// thread.
namespace varnok::text {

// True when both have the same length and every byte pair is equal after upper-casing.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);
[[nodiscard]] bool equalsIgnoreCase(const char* a, size_t aLength, const char* b, size_t bLength);

// True when `a` sorts before `b` comparing lower-cased bytes (unsigned); a proper prefix sorts
// first. The ordering of name lookups that ignore case.
[[nodiscard]] bool lessIgnoreCase(std::string_view a, std::string_view b);

// True when `text` begins with exactly the bytes of `prefix`.
[[nodiscard]] bool startsWith(std::string_view text, std::string_view prefix);

// Splits an argument string at every blank outside double quotes. Quotes stay in their part,
// and every blank ends a part, so two blanks in a row or a trailing blank give empty parts;
// the empty text gives one empty part.
[[nodiscard]] std::vector<std::string> splitString(std::string_view text);

// Copy with "A"-"Z" lowered.
[[nodiscard]] std::string toLower(std::string_view text);

// Copy without leading and trailing blank, tab, line feed, vertical tab, form feed and carriage
// return.
[[nodiscard]] std::string trim(std::string_view text);

// Drops a UTF-8 byte-order mark at the start of `text` (an editor may write one in front of a
// state file); only a leading one.
void dropByteOrderMark(std::string& text);

}  // namespace varnok::text

/*
 * Compares, splits and trims text byte by byte, with case mapping limited to ASCII letters. The
 * case-blind comparisons map each byte through small helpers instead of the C library, so the
 * process locale has no influence on them.
 */
#include "common/src/text/StringUtils.h"

#include <algorithm>

namespace varnok::text {
namespace {

// The C locale's case mapping, independent of the process locale: other bytes pass unchanged.
constexpr unsigned char asciiUpper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
constexpr unsigned char asciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

constexpr bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  // The form of std::equal with both ends also compares the lengths, so a mere prefix is not
  // equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return asciiUpper(static_cast<unsigned char>(x)) == asciiUpper(static_cast<unsigned char>(y));
  });
}

bool equalsIgnoreCase(const char* a, size_t aLength, const char* b, size_t bLength) {
  return iequals(std::string_view(a, aLength), std::string_view(b, bLength));
}

bool lessIgnoreCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Lowering rather than raising decides where "_" (95) sorts: before "a" (97), whereas it would
    // come after "A" (65).
    return asciiLower(static_cast<unsigned char>(x)) < asciiLower(static_cast<unsigned char>(y));
  });
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr() stops at the end of the text, so a text shorter than the prefix compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> splitString(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      // An unclosed quote keeps the rest of the text in one part.
      quoted = !quoted;
      current += c;
    } else if (c == ' ' && !quoted) {
      parts.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is emptied before reuse.
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(std::move(current));
  return parts;
}

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  const auto first = std::find_if_not(text.begin(), text.end(), isCSpace);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), isCSpace).base();
  // For text of white space only, first is the end and last the beginning, which gives the empty
  // string.
  return first < last ? std::string(first, last) : std::string();
}

void dropByteOrderMark(std::string& text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    text.erase(0, 3);
}

}  // namespace varnok::text

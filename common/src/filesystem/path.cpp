/*
 * Splits path text into a root, which is empty or "/", and a list of components, and joins them
 * again when text is asked for. The text constructors go through parse, which drops empty parts
 * and "." but keeps "..", since folding it can change the meaning of a path that runs through a
 * link. lexically_normal does that folding on request. Everything here works on text alone and
 * never asks the filesystem. Names are kept as bytes; UTF-8 matters only in the conversions to and
 * from UTF-16.
 */
#include "common/src/filesystem/path.h"

#include <utf8.h>

#include <algorithm>
#include <iterator>

namespace varnok::filesystem {

namespace {

constexpr char kSeparator = '/';

std::string join(const std::vector<std::string>& components) {
  std::string text;
  for (const auto& component : components) {
    if (!text.empty()) text += kSeparator;
    text += component;
  }
  return text;
}

// Compares as unsigned bytes, because plain char may be signed: 0xC3 would then be -61 and sort
// before 'a'.
int compareBytes(const std::string& a, const std::string& b) {
  const auto order = std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) <=> static_cast<unsigned char>(y);
      });
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool isValidUtf16(const std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHighSurrogate(text[i])) {
      if (i + 1 == text.size() || !isLowSurrogate(text[i + 1])) return false;
      // Steps over the low half of the pair, which would otherwise be rejected as a lone surrogate
      // in the next round.
      ++i;
    } else if (isLowSurrogate(text[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

path::path(const std::string& text) { parse(text); }

path::path(const char* text) { parse(text); }

// "/a//./b/" gives the root "/" and the components "a" and "b".
void path::parse(const std::string& text) {
  std::size_t position = 0;
  if (!text.empty() && text.front() == kSeparator) {
    root_ = "/";
    position = 1;
  }
  while (position < text.size()) {
    // After the last separator find returns npos. Clamping it to the size keeps end + 1 from
    // wrapping to 0 and starting the text over.
    const std::size_t end = std::min(text.find(kSeparator, position), text.size());
    if (end > position) {
      std::string component = text.substr(position, end - position);
      if (component != ".") components_.push_back(std::move(component));
    }
    position = end + 1;
  }
}

path path::from_generic_string(const std::string& text) { return path(text); }

path path::from_native_string(const std::string& text) { return path(text); }

std::string path::string() const {
  if (is_rooted()) return root_ + join(components_);
  // The empty path is written as the current directory; generic_string returns empty text for it
  // instead.
  if (components_.empty()) return ".";
  return join(components_);
}

std::string path::generic_string() const {
  if (empty()) return {};
  return string();
}

std::string path::posix_string() const { return string(); }

std::u16string path::wstring() const {
  const std::string text = string();
  std::u16string wide;
  // Bytes that aren't valid UTF-8 become U+FFFD, so the wide text of such a name doesn't convert
  // back to the same name.
  if (utf8::is_valid(text.begin(), text.end())) {
    utf8::unchecked::utf8to16(text.begin(), text.end(), std::back_inserter(wide));
  } else {
    std::string repaired;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired));
    utf8::unchecked::utf8to16(repaired.begin(), repaired.end(), std::back_inserter(wide));
  }
  return wide;
}

path& path::operator/=(const path& other) {
  // A rooted right side replaces the left: "/a" with "/b" appended is "/b". The / operators
  // inherit this.
  if (other.is_rooted()) {
    *this = other;
  } else {
    components_.insert(components_.end(), other.components_.begin(), other.components_.end());
  }
  return *this;
}

path& path::append(const std::string& text) { return *this /= from_generic_string(text); }

path path::parent_path() const {
  path parent;
  // Without components the result is the empty path, even for "/", so callers that walk upwards
  // test has_components first.
  if (components_.empty()) return parent;
  parent.root_ = root_;
  parent.components_.assign(components_.begin(), components_.end() - 1);
  return parent;
}

std::string path::filename() const { return components_.empty() ? root_ : components_.back(); }

std::string path::extension() const {
  const std::string name = filename();
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".profile" has none, while "a.tar.gz"
  // gives ".gz".
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot);
}

path path::lexically_normal() const {
  path normal;
  normal.root_ = root_;
  for (const auto& component : components_) {
    if (component == "..") {
      // A ".." that was kept can't be cancelled by the next one. "a/../../b" drops "a", keeps the
      // second ".." and gives "../b".
      if (!normal.components_.empty() && normal.components_.back() != "..") {
        normal.components_.pop_back();
        continue;
      }
      // A rooted path cannot go above its root.
      if (normal.is_rooted()) continue;
    }
    normal.components_.push_back(component);
  }
  return normal;
}

// Orders by root, then by component, so a directory's contents stay together: "a/b" comes before
// "a-b", although '-' sorts before '/' as text.
int path::compare(const path& other) const {
  if (int order = compareBytes(root_, other.root_); order != 0) return order;
  const std::size_t common = std::min(components_.size(), other.components_.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (int order = compareBytes(components_[i], other.components_[i]); order != 0) return order;
  }
  if (components_.size() == other.components_.size()) return 0;
  return components_.size() < other.components_.size() ? -1 : 1;
}

path operator/(const path& left, const std::string& right) {
  path result = left;
  result /= path(right);
  return result;
}

path operator/(const path& left, const char* right) { return left / std::string(right); }

path operator/(const path& left, const path& right) {
  path result = left;
  result /= right;
  return result;
}

path pathFromWide(const std::u16string& text, std::error_code& ec) {
  // The unchecked conversion below relies on well-formed input, so lone surrogates must be
  // rejected first.
  if (!isValidUtf16(text)) {
    ec = std::make_error_code(std::errc::illegal_byte_sequence);
    return {};
  }
  std::string narrow;
  utf8::unchecked::utf16to8(text.begin(), text.end(), std::back_inserter(narrow));
  ec.clear();
  return path::from_native_string(narrow);
}

}  // namespace varnok::filesystem

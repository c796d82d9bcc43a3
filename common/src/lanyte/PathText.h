#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "common/src/filesystem/path.h"

namespace lanyte {

// A path held as its generic text (path::generic_string) in one string: how releases and plans
// keep their many paths, a path object per entry costing a string per component. It converts
// to and from varnok::filesystem::path both ways, so code written against paths reads it as
// one; the conversion makes the path anew each time.
class PathText {
 public:
  // The empty path: the install directory itself in a release.
  PathText() = default;
  PathText(const varnok::filesystem::path& p)  // NOLINT(google-explicit-constructor)
      : text_(p.generic_string()) {}
  // `text` as it is, which must be the generic text of a path: no empty, "." or trailing
  // components (a plain relative entry path, or names joined to such a text).
  [[nodiscard]] static PathText fromGenericText(std::string text);

  operator varnok::filesystem::path() const {  // NOLINT(google-explicit-constructor)
    return varnok::filesystem::path::from_generic_string(text_);
  }

  const std::string& generic_string() const { return text_; }
  // The native text: the generic one, "." for the empty path.
  std::string string() const { return text_.empty() ? "." : text_; }
  bool empty() const { return text_.empty(); }
  bool is_rooted() const { return !text_.empty() && text_.front() == '/'; }
  bool has_components() const { return text_.size() > (is_rooted() ? 1 : 0); }
  std::size_t componentCount() const;
  // The same root with all components but the last; the empty path without components.
  [[nodiscard]] PathText parent_path() const;

  // path::compare on the texts: roots first, then the components in order, byte-wise.
  [[nodiscard]] int compare(const PathText& other) const;

  friend bool operator==(const PathText&, const PathText&) = default;
  friend bool operator==(const PathText& a, const varnok::filesystem::path& b) {
    return a.text_ == b.generic_string();
  }

 private:
  std::string text_;
};

// Written as the path is (PathAliases in log text).
std::ostream& operator<<(std::ostream& out, const PathText& p);

}  // namespace lanyte

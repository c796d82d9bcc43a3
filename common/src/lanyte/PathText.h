#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "common/src/filesystem/path.h"

namespace lanyte {

// A path held as its generic text (path::generic_string) in one buffer that copies share (the
// text never changes once made): how releases and plans keep their many paths, where a path
// object costs a string per component and a plan names each staged file twice. It converts to
// and from varnok::filesystem::path both ways, so code written against paths reads it as one;
// the conversion makes the path anew each time. Copies may go to other threads.
class PathText {
 public:
  // The empty path: the install directory itself in a release.
  PathText() = default;
  PathText(const varnok::filesystem::path& p)  // NOLINT(google-explicit-constructor)
      : PathText(fromGenericText(p.generic_string())) {}
  // `text` as it is, which must be the generic text of a path: no empty, "." or trailing
  // components (a plain relative entry path, or names joined to such a text).
  [[nodiscard]] static PathText fromGenericText(std::string_view text);

  // A copy shares the text; a moved-from one is the empty path.
  PathText(const PathText& other) noexcept;
  PathText(PathText&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = nullptr; }
  PathText& operator=(PathText other) noexcept {
    std::swap(buffer_, other.buffer_);
    return *this;
  }
  ~PathText();

  operator varnok::filesystem::path() const {  // NOLINT(google-explicit-constructor)
    return varnok::filesystem::path::from_generic_string(generic_string());
  }

  std::string_view text() const;  // the generic text
  std::string generic_string() const { return std::string(text()); }
  // The native text: the generic one, "." for the empty path.
  std::string string() const { return empty() ? "." : generic_string(); }
  bool empty() const { return buffer_ == nullptr; }
  bool is_rooted() const { return !empty() && text().front() == '/'; }
  bool has_components() const { return text().size() > (is_rooted() ? 1 : 0); }
  std::size_t componentCount() const;
  // The same root with all components but the last; the empty path without components.
  [[nodiscard]] PathText parent_path() const;
  // The last component; for a path without components, the root ("/" or nothing).
  std::string filename() const;

  // path::compare on the texts: roots first, then the components in order, byte-wise.
  [[nodiscard]] int compare(const PathText& other) const;

  friend bool operator==(const PathText& a, const PathText& b) { return a.text() == b.text(); }
  friend bool operator==(const PathText& a, const varnok::filesystem::path& b) {
    return a.text() == b.generic_string();
  }

 private:
  struct Buffer;  // the count of its holders, the text's size, then its bytes

  // None for the empty path. One allocation per text, holders counted in it: a shared
  // pointer's control block would cost about as much again as a short text.
  Buffer* buffer_ = nullptr;
};

// Written as the path is (PathAliases in log text).
std::ostream& operator<<(std::ostream& out, const PathText& p);

}  // namespace lanyte

#pragma once

#include <compare>
#include <string>
#include <system_error>
#include <vector>

namespace varnok::filesystem {

// The one path value of the program: an optional root and a list of components.
//
// On Linux the only root is "/" and only "/" separates; a backslash is an ordinary character
// of a name. Components are bytes: a name that is not valid UTF-8 is kept unchanged. Every
// parser skips runs of separators and drops "." components, so a component is never empty
// and never "."; ".." stays a component like any other name.
//
// A plain value type; copies are deep. Knows nothing of the disk: existence, links and
// canonical forms belong to base_filesystem.
class path {
 public:
  // The empty path: neither root nor components. Its native form is ".".
  path() = default;
  // Reads "/"-separated text; a leading "/" gives the root "/".
  explicit path(const std::string& text);
  explicit path(const char* text);

  // Reads the generic form that generic_string writes; on Linux the same rule as the plain
  // constructor. from_generic_string(p.generic_string()) == p for every path.
  static path from_generic_string(const std::string& text);
  // Reads native text; on Linux the same rule as the plain constructor.
  static path from_native_string(const std::string& text);

  // Native text: "/" and the components joined by "/" when rooted, the components joined by
  // "/" when relative, "." for the empty path. This is the text handed to system calls.
  std::string string() const;
  // Generic text, stored in files: the same as string() except that the empty path gives "".
  std::string generic_string() const;
  // "/"-separated text: the same as string() on Linux.
  std::string posix_string() const;
  // string() as UTF-16 (char16_t: wchar_t is 32-bit here). Invalid UTF-8 never throws: each
  // invalid sequence becomes U+FFFD.
  std::u16string wstring() const;

  // Appends `other`'s components; a rooted `other` replaces the whole path.
  path& operator/=(const path& other);
  // The same with text read by from_generic_string.
  path& append(const std::string& text);

  // The same root with all components but the last. A path without components gives the
  // empty path (its root is dropped as well).
  path parent_path() const;
  // The last component; for a path without components, the root name.
  std::string filename() const;
  // The filename's text from its last "." on ("archive.tar.gz" gives ".gz"); empty when the
  // name has no "." or only a leading one (".profile").
  std::string extension() const;
  // A copy without "name/.." pairs; a rooted path also loses the ".." left at its start.
  path lexically_normal() const;

  // -1, 0 or 1: roots first, then the components in order, byte-wise as unsigned bytes; the
  // shorter list is smaller. Case-sensitive and purely lexical.
  int compare(const path& other) const;

  const std::vector<std::string>& components() const { return components_; }
  // "/" or empty.
  const std::string& root() const { return root_; }
  bool is_rooted() const { return !root_.empty(); }
  bool has_components() const { return !components_.empty(); }
  bool empty() const { return root_.empty() && components_.empty(); }

  friend bool operator==(const path& a, const path& b) { return a.compare(b) == 0; }
  friend std::strong_ordering operator<=>(const path& a, const path& b) {
    return a.compare(b) <=> 0;
  }

 private:
  void parse(const std::string& text);

  std::vector<std::string> components_;
  std::string root_;
};

// `left` with `right` read by the plain constructor appended; a rooted right side replaces it.
path operator/(const path& left, const std::string& right);
path operator/(const path& left, const char* right);
path operator/(const path& left, const path& right);

// Reads UTF-16 text as a native path. A lone surrogate gives the error
// illegal_byte_sequence and the empty path; nothing is thrown.
path pathFromWide(const std::u16string& text, std::error_code& ec);

}  // namespace varnok::filesystem

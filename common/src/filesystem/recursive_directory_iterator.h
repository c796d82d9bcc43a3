#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <system_error>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"

namespace varnok::filesystem {

// An entry found by the walk.
struct directory_entry {
  base_filesystem* filesystem = nullptr;  // not owned: the filesystem it was found through
  ::varnok::filesystem::path path;        // the listed directory joined with the entry's name
  file_status status;                     // of the entry itself, links not followed
};

// One open directory of the walk.
struct rdi_level {
  std::unique_ptr<base_directory> listing;
  directory_entry entry;  // the entry most recently read from this listing
};

// Walks every entry below a start directory, depth first, each directory before its contents,
// through any base_filesystem. The start directory itself is not yielded (a link at its own
// name is followed). Links are yielded but never entered; "." and ".." never appear. Within one
// directory the order is the listing's. Each entry's status is read once, relative to its open
// directory, and subdirectories are opened relative to theirs (base_directory), so that a
// directory swapped for a link during the walk is not entered.
//
// Failures go to the caller's error code, which every step writes: check it after the
// constructor and after every increment. A start path that cannot be opened leaves the
// iterator at its end. A subdirectory that cannot be entered leaves the iterator on its entry
// with the error set; the next increment goes on with the next entry of the parent. A listing
// that fails while read, or an entry whose status cannot be read, ends the walk.
//
// A single-pass input iterator: copies share the walk, so advancing one advances all. The
// filesystem and the error code must outlive the iterator; one thread at a time.
class recursive_directory_iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = directory_entry;
  using difference_type = std::ptrdiff_t;
  using pointer = const directory_entry*;
  using reference = const directory_entry&;

  // The end iterator.
  recursive_directory_iterator() = default;
  // Opens `start`; afterwards the iterator is on the first entry or at its end.
  recursive_directory_iterator(base_filesystem& filesystem, const path& start,
                               std::error_code& ec);

  bool at_end() const { return !stack || stack->levels.empty(); }
  // The current entry; only valid when not at the end.
  const directory_entry& operator*() const { return stack->levels.back().entry; }
  const directory_entry* operator->() const { return &**this; }
  // Advances to the next entry; nothing at the end.
  recursive_directory_iterator& operator++();

  // Iterators are equal when both are at the end or they share one walk.
  friend bool operator==(const recursive_directory_iterator& a,
                         const recursive_directory_iterator& b) {
    return a.stack == b.stack || (a.at_end() && b.at_end());
  }

  // The walk that copies share: the stack of open directories (the last level is the
  // deepest; none left is the end, for every copy) and whether the current entry is a
  // directory that the next increment enters.
  struct rdi_todo {
    std::deque<rdi_level> levels;
    bool descend = false;
  };

 private:
  void push(const path& directory, std::unique_ptr<base_directory> listing);
  // Reads one entry on the deepest level; true when it yielded one or failed.
  bool step();
  // A step, leaving every listing that has run out for its parent's next entry.
  void advance();
  void fail();

  base_filesystem* filesystem = nullptr;
  std::error_code* error = nullptr;
  std::shared_ptr<rdi_todo> stack;
};

// For range-for: `for (const auto& entry : recursive_directory_iterator(fs, dir, ec))`.
inline recursive_directory_iterator begin(recursive_directory_iterator it) { return it; }
inline recursive_directory_iterator end(const recursive_directory_iterator&) { return {}; }

}  // namespace varnok::filesystem

/*
 * Walks a directory tree by keeping a stack of open listings, where the last level supplies the
 * current entry. An increment either opens the directory it stands on, through push, or lets
 * advance read on and drop listings that have run out. A failed read or status lookup empties the
 * stack, which ends the walk, while a subdirectory that fails to open leaves the stack as it was.
 */
#include "common/src/filesystem/recursive_directory_iterator.h"

namespace varnok::filesystem {

namespace {

// Stands for the name until the listing yields the first one.
constexpr char kPlaceholder[] = "NULL";

}  // namespace

recursive_directory_iterator::recursive_directory_iterator(base_filesystem& filesystem,
                                                           const path& start,
                                                           std::error_code& ec)
    : filesystem(&filesystem), error(&ec) {
  push(start, filesystem.open_directory(start, ec));
}

void recursive_directory_iterator::push(const path& dir, std::unique_ptr<base_directory> listing) {
  if (*error || !listing) return;
  if (!stack) stack = std::make_shared<rdi_todo>();
  // The placeholder gives step a last component to replace: for start "a" the entry begins as
  // "a/NULL" and the first name "x" turns it into "a/x".
  stack->levels.push_back({std::move(listing), {filesystem, dir / kPlaceholder, {}}});
  advance();
}

void recursive_directory_iterator::advance() {
  if (step()) return;
  // The deepest listing ran out (an empty directory, or the last entry): go on in its parent.
  while (stack->levels.back().listing->at_end()) {
    stack->levels.pop_back();
    if (stack->levels.empty()) return;
    if (step()) return;
  }
}

bool recursive_directory_iterator::step() {
  rdi_level& level = stack->levels.back();
  std::string name;
  file_status st;
  if (!level.listing->next_with_status(*error, name, st)) {
    if (*error) {
      fail();
      // A failure counts as a result, so that advance returns at once instead of calling back() on
      // the emptied stack.
      return true;
    }
    return false;
  }
  level.entry.path = level.entry.path.parent_path() / path::from_generic_string(name);
  // A listing may yield a name without its type; the status is then looked up by path.
  if (!*error && st.type == file_type::none)
    st = filesystem->symlink_status(level.entry.path, *error);
  if (*error) {
    fail();
    return true;
  }
  level.entry.status = st;
  stack->descend = st.type == file_type::directory;
  return true;
}

void recursive_directory_iterator::fail() {
  stack->levels.clear();
  stack->descend = false;
}

recursive_directory_iterator& recursive_directory_iterator::operator++() {
  if (at_end()) return *this;
  if (stack->descend) {
    // Cleared before the open, so that after a failed one the next increment reads on in the
    // parent instead of trying this directory again.
    stack->descend = false;
    rdi_level& level = stack->levels.back();
    const path directory = level.entry.path;
    std::unique_ptr<base_directory> listing =
        level.listing->open_subdirectory(directory.filename(), *error);
    if (!listing && *error == std::errc::not_supported)
      listing = filesystem->open_directory(directory, *error);
    push(directory, std::move(listing));
    return *this;
  }
  advance();
  return *this;
}

}  // namespace varnok::filesystem

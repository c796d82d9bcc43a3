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
  push(start);
}

void recursive_directory_iterator::push(const path& dir) {
  std::unique_ptr<base_directory> listing = filesystem->open_directory(dir, *error);
  if (*error || !listing) return;
  if (!stack) stack = std::make_shared<rdi_todo>();
  stack->levels.push_back({std::move(listing), {filesystem, dir / kPlaceholder}});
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
  if (!level.listing->next(*error, name)) {
    if (*error) {
      fail();
      return true;
    }
    return false;
  }
  level.entry.path = level.entry.path.parent_path() / path::from_generic_string(name);
  const file_status st = filesystem->symlink_status(level.entry.path, *error);
  if (*error) {
    fail();
    return true;
  }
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
    stack->descend = false;
    push(stack->levels.back().entry.path);
    return *this;
  }
  advance();
  return *this;
}

}  // namespace varnok::filesystem

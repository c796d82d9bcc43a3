// The composite operations of base_filesystem: each is built only from the virtual operations,
// so it works over any implementation.

#include <deque>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/file_replacement.h"

namespace varnok::filesystem {

namespace {

// Bytes that copy_file reads at a time, so its memory use doesn't grow with the size of the file.
constexpr std::size_t kCopyBlockSize = 32768;
// The system's own limit on links followed while resolving one path.
constexpr int kMaxLinksFollowed = 40;

bool isMissing(file_type type) { return type == file_type::not_found || type == file_type::none; }

// Keeps the earliest failure: once target holds an error, later ones are dropped.
void setIfClear(std::error_code& target, const std::error_code& error) {
  if (!target) target = error;
}

}  // namespace

// Streams the source block by block into a file_replacement. A file of 70000 bytes arrives as
// 32768, 32768 and 4464 bytes, and the empty block read after them ends the loop.
bool base_filesystem::copy_file(const path& from, const path& to, bool executable,
                                std::error_code& ec) {
  file_handle source = open_file(from, "rb", ec);
  if (!source) return false;

  file_replacement target(*this, to,
                          executable ? creation_mode::executable : creation_mode::standard);
  std::string block;
  bool readFailed = false;
  // When the temporary file can't be opened, or a write fails, the target is no longer open. The
  // loop then ends and commit returns the failure already stored, so the result of write needs no
  // check here.
  while (target.is_open()) {
    if (!read(source, block, kCopyBlockSize, ec)) {
      readFailed = true;
      break;
    }
    if (block.empty()) break;
    target.write(block.data(), block.size());
  }
  std::error_code ignored;
  close_file(source, ignored);
  // A commit here would rename a truncated copy over the target. ec already carries the read's
  // error.
  if (readFailed) {
    target.abandon();
    return false;
  }
  const WriteResult result = target.commit();
  // On success result.error is empty, so this assignment also clears ec.
  ec = result.error;
  return result.ok();
}

bool base_filesystem::create_directories(const path& p, creation_mode mode, std::error_code& ec) {
  path target = p;
  if (!target.is_rooted()) {
    const path current = current_path(ec);
    if (ec) return false;
    target = current / p;
  }
  // Folding ".." first keeps levels that the path only passes through from being created:
  // "/a/x/../b" makes "/a/b" but no "/a/x".
  target = target.lexically_normal();

  // Walk up to the nearest existing level, then create the missing ones top-down.
  std::vector<path> missing;
  while (true) {
    // status follows links, so a link to a directory counts as an existing level.
    const file_status st = status(target, ec);
    if (ec) return false;
    if (st.type == file_type::directory) break;
    if (!isMissing(st.type)) {
      ec = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    // A path without components has no parent to go on to; without this exit the loop would never
    // end when even the root or the current directory is missing.
    if (!target.has_components()) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return false;
    }
    missing.push_back(target);
    target = target.parent_path();
  }
  ec.clear();
  // missing holds the deepest level first. With only "/a" present, "/a/b/c" collects "/a/b/c" and
  // "/a/b", so the reverse order creates each parent before its child.
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (!create_directory(*level, mode, ec)) return false;
  }
  return true;
}

bool base_filesystem::remove_all(const path& p, std::error_code& ec) {
  // The link itself is looked at, not what it points to: a link to a directory is removed as a
  // link and the directory's contents stay.
  const file_status st = symlink_status(p, ec);
  if (ec) return false;
  if (isMissing(st.type)) return true;
  if (st.type != file_type::directory) return remove_file(p, ec);

  std::unique_ptr<base_directory> listing = open_directory(p, ec);
  if (ec || !listing) return false;

  // Every entry is tried; the caller learns the first failure.
  std::error_code firstError;
  std::error_code listError;
  std::string name;
  while (listing->next(listError, name)) {
    std::error_code entryError;
    if (!remove_all(p / name, entryError)) setIfClear(firstError, entryError);
  }
  // Releases the listing before its directory is removed.
  listing.reset();
  // After a broken listing there may be entries nobody has seen, so removing the directory isn't
  // attempted.
  if (listError) {
    setIfClear(firstError, listError);
    ec = firstError;
    return false;
  }
  std::error_code removeError;
  // Tried even after an entry failed. The error about a directory that isn't empty then doesn't
  // hide the cause, because setIfClear keeps the entry's error.
  const bool removed = remove_directory(p, removeError);
  if (!removed) setIfClear(firstError, removeError);
  ec = firstError;
  return !ec;
}

bool base_filesystem::remove(const path& p, std::error_code& ec) {
  // Looking at the link itself lets a dangling link be removed; status would report it as missing.
  const file_status st = symlink_status(p, ec);
  if (ec) return false;
  if (isMissing(st.type)) return true;
  return remove_file(p, ec);
}

// Walks the components from the root and, at each link, puts the link's target in its place and
// starts again. With "/a/l" linking to "../x", "/a/l/c" becomes "/a/../x/c" and ends as "/x/c".
path base_filesystem::canonical(const path& p, std::error_code& ec) {
  // Joined, not made absolute: absolute() would fold "link/.." before the link is resolved.
  path whole = p;
  if (!p.is_rooted()) {
    const path current = current_path(ec);
    if (ec) return {};
    whole = current / p;
  }
  // Follows links, so a missing path or a dangling link ends here, before the walk.
  const file_status st = status(whole, ec);
  if (ec) return {};
  if (st.type == file_type::not_found) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
  }

  int linksFollowed = 0;
  bool restart = true;
  path result;
  while (restart) {
    restart = false;
    result = path(whole.root());
    const auto& components = whole.components();
    for (std::size_t i = 0; i < components.size(); ++i) {
      const std::string& component = components[i];
      if (component == "..") {
        // result has no links left in it, so its parent is the real one. At the root it must stay
        // as it is, since parent_path of "/" would lose the root.
        result = result.has_components() ? result.parent_path() : result;
        continue;
      }
      result /= path(component);
      const file_status link = symlink_status(result, ec);
      if (ec) return {};
      if (link.type != file_type::symlink) continue;
      // The count carries over between restarts, which is what ends a cycle of links; the 41st
      // link fails.
      if (++linksFollowed > kMaxLinksFollowed) {
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return {};
      }
      const path target = read_symlink(result, ec);
      if (ec) return {};
      path next = target.is_rooted() ? target : result.parent_path() / target;
      // components refers into whole, so next must be complete before whole is overwritten, and
      // the loop must be left right after.
      for (std::size_t rest = i + 1; rest < components.size(); ++rest) next /= path(components[rest]);
      whole = std::move(next);
      restart = true;
      break;
    }
  }
  ec.clear();
  return result;
}

// Moves missing names from the end of head to tail until head exists, then resolves head and
// appends tail. With only "/d" present, "/d/new/f" gives the tail "new", "f" and the head "/d".
path base_filesystem::weakly_canonical(const path& p, std::error_code& ec) {
  path head = p;
  std::deque<std::string> tail;
  int linksFollowed = 0;
  while (head.has_components()) {
    const file_status st = status(head, ec);
    if (st.type == file_type::status_error) return {};
    if (st.type != file_type::not_found) break;
    // A dangling link leads where a write through it would land: follow it, so that a link
    // pointing out of a directory is not taken for a name inside it.
    const file_status link = symlink_status(head, ec);
    if (link.type == file_type::status_error) return {};
    if (link.type == file_type::symlink) {
      if (++linksFollowed > kMaxLinksFollowed) {
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return {};
      }
      const path target = read_symlink(head, ec);
      if (ec) return {};
      // The names already in tail stay there and now follow the link's target.
      head = target.is_rooted() ? target : head.parent_path() / target;
      continue;
    }
    tail.push_front(head.filename());
    head = head.parent_path();
  }
  ec.clear();
  if (!head.has_components()) return p.lexically_normal();

  path result = canonical(head, ec);
  if (ec) return {};
  bool needsNormalising = false;
  for (const auto& component : tail) {
    needsNormalising = needsNormalising || component == "..";
    result /= path(component);
  }
  // A ".." behind a missing name couldn't be resolved on disk, so it is folded as text:
  // "/d/new/../f" becomes "/d/f".
  return needsNormalising ? result.lexically_normal() : result;
}

bool base_filesystem::contains(const path& directory, const path& p, std::error_code& ec) {
  const path outer = weakly_canonical(directory, ec);
  if (ec) return false;
  const path inner = weakly_canonical(p, ec);
  if (ec) return false;
  if (outer.root() != inner.root()) return false;
  const auto& outerComponents = outer.components();
  const auto& innerComponents = inner.components();
  // Whole components are compared, so "/data/ab" isn't inside "/data/a", as a text prefix test
  // would claim. A directory counts as inside itself.
  if (outerComponents.size() > innerComponents.size()) return false;
  for (std::size_t i = 0; i < outerComponents.size(); ++i) {
    if (outerComponents[i] != innerComponents[i]) return false;
  }
  return true;
}

bool base_filesystem::isWritableOrParentWritable(const path& p, std::error_code& ec) {
  path candidate = p;
  while (true) {
    if (exists(candidate, ec)) return is_writable(candidate, ec);
    // Checked after exists, so the root, or the empty path that a relative one ends in, is still
    // tried before giving up.
    if (!candidate.has_components()) return false;
    candidate = candidate.parent_path();
  }
}

path base_filesystem::absolute(const path& p, const path& base, std::error_code& ec) {
  if (p.is_rooted()) {
    ec.clear();
    return p;
  }
  // Only base goes through the virtual absolute; p is appended as it is. "../x" on "/a/b" gives
  // "/a/b/../x".
  path result = absolute(base, ec);
  if (ec) return {};
  return result / p;
}

}  // namespace varnok::filesystem

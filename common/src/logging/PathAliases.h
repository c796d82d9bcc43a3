#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "common/src/filesystem/path.h"

// The process-wide table of directory prefixes that log text shows by an alias (the user's
// home directory as "%USERPROFILE%"). A path under no alias is shown as its root, "..." and its
// last component, so log text does not spell out where the user keeps things.
// Callable from any thread.
class PathAliases {
 public:
  static PathAliases& instance();

  // Inserts or replaces the alias of `prefix`. A prefix that is not absolute or has no
  // components (an empty home directory, "/") is ignored.
  void setAlias(const varnok::filesystem::path& prefix, const std::string& alias);

  // The text of `p` for logs: the alias of the longest registered prefix followed by the rest
  // of the path, else root, "..." and last component; the empty path gives "".
  std::string apply(const varnok::filesystem::path& p);

  // Drops every alias. Only while no other thread uses the table.
  void clearForTesting();

 private:
  // More components first; equal counts in the path's own order.
  struct LongerFirst {
    bool operator()(const varnok::filesystem::path& a, const varnok::filesystem::path& b) const;
  };

  PathAliases() = default;

  std::mutex mutex_;
  std::map<varnok::filesystem::path, std::string, LongerFirst> aliases_;  // Guarded by mutex_.
};

namespace varnok::filesystem {

// Writes PathAliases::apply of `p`.
std::ostream& operator<<(std::ostream& out, const path& p);

}  // namespace varnok::filesystem

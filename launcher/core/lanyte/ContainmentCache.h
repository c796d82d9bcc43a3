#pragma once

#include <map>
#include <string>

#include "common/src/filesystem/base_filesystem.h"

namespace lanyte {

// Whether targets stay inside one directory with links resolved (the filesystem's `contains`),
// asked once per directory that holds them rather than once per target: resolving a path costs
// a status call per component. What an operation creates or removes is told with `changed`, so
// that a link at a name that later becomes a directory (or the other way round) is looked at
// again. Belongs to one thread.
class ContainmentCache {
 public:
  ContainmentCache(varnok::filesystem::base_filesystem& fs, varnok::filesystem::path directory);

  // `target` is the directory itself or lies in a directory that does not lead out of it.
  bool inside(const varnok::filesystem::path& target);
  // Something at `target` was created, replaced or removed: what is known of it and of every
  // path below it is forgotten.
  void changed(const varnok::filesystem::path& target);

 private:
  varnok::filesystem::base_filesystem& fs_;
  const varnok::filesystem::path directory_;
  std::map<std::string, bool> known_;  // a directory's generic form: whether it stays inside
};

}  // namespace lanyte

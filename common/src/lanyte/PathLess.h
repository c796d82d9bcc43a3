#pragma once

#include <string_view>

#include "common/src/filesystem/path.h"
#include "common/src/lanyte/PathText.h"

namespace lanyte {

// The order of every path-keyed collection of the content delivery: fewer components first;
// then the components compared byte-wise from the last to the first; then the roots. So a tree
// is visited from the shallowest level to the deepest, each level by its last component.
struct PathLess {
  bool operator()(const varnok::filesystem::path& a, const varnok::filesystem::path& b) const;
  bool operator()(const PathText& a, const PathText& b) const;
};

[[nodiscard]] bool pathLess(const varnok::filesystem::path& a, const varnok::filesystem::path& b);

// The same order on the generic texts of paths (path::generic_string: an optional leading "/"
// for the root, then the components joined by single "/"), without making the paths.
[[nodiscard]] bool genericPathLess(std::string_view a, std::string_view b);

}  // namespace lanyte

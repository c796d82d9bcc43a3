#include "common/src/lanyte/PathLess.h"

namespace lanyte {

bool pathLess(const varnok::filesystem::path& a, const varnok::filesystem::path& b) {
  const auto& left = a.components();
  const auto& right = b.components();
  if (left.size() != right.size())
    return left.size() < right.size();
  for (auto l = left.rbegin(), r = right.rbegin(); l != left.rend(); ++l, ++r) {
    if (const int order = l->compare(*r); order != 0)
      return order < 0;
  }
  return a.root() < b.root();
}

bool PathLess::operator()(const varnok::filesystem::path& a,
                          const varnok::filesystem::path& b) const {
  return pathLess(a, b);
}

}  // namespace lanyte

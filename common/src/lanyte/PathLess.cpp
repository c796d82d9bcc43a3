/*
 * Orders paths by depth, then by components from the last back to the first, then by root, once on
 * path objects and once on their generic texts. The text form cuts components off views into the
 * caller's text, so it allocates nothing. PathLess picks one of the two by operand type, and both
 * must give the same order.
 */
#include "common/src/lanyte/PathLess.h"

#include <algorithm>

namespace lanyte {

bool pathLess(const varnok::filesystem::path& a, const varnok::filesystem::path& b) {
  const auto& left = a.components();
  const auto& right = b.components();
  if (left.size() != right.size())
    return left.size() < right.size();
  // The counts are equal here, so one end test serves both iterators. "b/a" sorts before "a/b",
  // because the last components decide first.
  for (auto l = left.rbegin(), r = right.rbegin(); l != left.rend(); ++l, ++r) {
    if (const int order = l->compare(*r); order != 0)
      return order < 0;
  }
  return a.root() < b.root();
}

namespace {

// A generic text without its root, and whether it had one.
struct GenericText {
  explicit GenericText(std::string_view text)
      : rooted(!text.empty() && text.front() == '/'), rest(rooted ? text.substr(1) : text) {}

  std::size_t components() const {
    return rest.empty() ? 0 : static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1;
  }
  // Takes the last component off `rest`.
  std::string_view takeLast() {
    const std::size_t slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    return last;
  }

  bool rooted;
  std::string_view rest;
};

}  // namespace

bool genericPathLess(std::string_view a, std::string_view b) {
  GenericText left(a);
  GenericText right(b);
  if (const std::size_t l = left.components(), r = right.components(); l != r)
    return l < r;
  // Equal counts make both sides run out together, so testing the left one is enough.
  while (!left.rest.empty()) {
    if (const int order = left.takeLast().compare(right.takeLast()); order != 0)
      return order < 0;
  }
  // False sorts below true, so "a" comes before "/a".
  return left.rooted < right.rooted;
}

bool PathLess::operator()(const varnok::filesystem::path& a,
                          const varnok::filesystem::path& b) const {
  return pathLess(a, b);
}

bool PathLess::operator()(const PathText& a, const PathText& b) const {
  return genericPathLess(a.text(), b.text());
}

}  // namespace lanyte

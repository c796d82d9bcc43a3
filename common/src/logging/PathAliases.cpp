#include "common/src/logging/PathAliases.h"

#include <algorithm>

using varnok::filesystem::path;

namespace {

// True when `prefix` has the same root as `p` and its components lead `p`'s, byte for byte.
bool leads(const path& prefix, const path& p) {
  const auto& head = prefix.components();
  const auto& all = p.components();
  return prefix.root() == p.root() && head.size() <= all.size() &&
         std::equal(head.begin(), head.end(), all.begin());
}

}  // namespace

PathAliases& PathAliases::instance() {
  static PathAliases* const table = new PathAliases;  // never destroyed: logging at exit uses it
  return *table;
}

bool PathAliases::LongerFirst::operator()(const path& a, const path& b) const {
  if (a.components().size() != b.components().size()) {
    return a.components().size() > b.components().size();
  }
  return a < b;
}

void PathAliases::setAlias(const path& prefix, const std::string& alias) {
  // An empty home directory or "/" would lead every path (relative ones too) and garble them.
  if (!prefix.is_rooted() || !prefix.has_components())
    return;
  std::lock_guard lock(mutex_);
  aliases_[prefix] = alias;
}

void PathAliases::clearForTesting() {
  std::lock_guard lock(mutex_);
  aliases_.clear();
}

std::string PathAliases::apply(const path& p) {
  if (p.empty())
    return {};
  {
    std::lock_guard lock(mutex_);
    for (const auto& [prefix, alias] : aliases_) {
      if (!leads(prefix, p))
        continue;
      std::string text = p.string();
      return text.replace(0, prefix.string().size(), alias);
    }
  }
  // "/.../<last component>", written directly: most paths of the log take this form.
  if (p.has_components())
    return "/.../" + p.components().back();
  return (path::from_generic_string("/" + p.root()) / "..." / p.filename()).string();
}

namespace varnok::filesystem {

std::ostream& operator<<(std::ostream& out, const path& p) {
  if (out.fail())
    return out;  // an inert statement does no work for its operands
  return out << PathAliases::instance().apply(p);
}

}  // namespace varnok::filesystem

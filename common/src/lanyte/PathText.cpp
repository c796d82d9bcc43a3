#include "common/src/lanyte/PathText.h"

#include <algorithm>
#include <string_view>

#include "common/src/logging/PathAliases.h"

namespace lanyte {

namespace {

// The components of a generic text, without its root.
std::string_view componentsOf(const std::string& text) {
  std::string_view rest(text);
  if (!rest.empty() && rest.front() == '/')
    rest.remove_prefix(1);
  return rest;
}

// A byte of a components text, or its end, ranked so that comparing ranks compares the
// component lists: the end below a separator (fewer components first), a separator below
// every byte of a name (a name that is a prefix of another first).
int rankAt(std::string_view text, std::size_t i) {
  if (i == text.size())
    return -2;
  return text[i] == '/' ? -1 : static_cast<unsigned char>(text[i]);
}

}  // namespace

PathText PathText::fromGenericText(std::string text) {
  PathText made;
  made.text_ = std::move(text);
  return made;
}

std::size_t PathText::componentCount() const {
  const std::string_view rest = componentsOf(text_);
  return rest.empty() ? 0 : static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1;
}

PathText PathText::parent_path() const {
  const std::string_view rest = componentsOf(text_);
  if (rest.empty())
    return {};
  const std::size_t slash = rest.rfind('/');
  const std::size_t rootSize = text_.size() - rest.size();
  return fromGenericText(text_.substr(0, slash == std::string_view::npos ? rootSize : rootSize + slash));
}

int PathText::compare(const PathText& other) const {
  if (is_rooted() != other.is_rooted())
    return is_rooted() ? 1 : -1;
  const std::string_view left = componentsOf(text_);
  const std::string_view right = componentsOf(other.text_);
  for (std::size_t i = 0;; ++i) {
    const int l = rankAt(left, i);
    const int r = rankAt(right, i);
    if (l != r)
      return l < r ? -1 : 1;
    if (l == -2)
      return 0;
  }
}

std::ostream& operator<<(std::ostream& out, const PathText& p) {
  return out << static_cast<varnok::filesystem::path>(p);
}

}  // namespace lanyte

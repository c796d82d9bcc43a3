#include "common/src/lanyte/ReleaseChecks.h"

#include <algorithm>
#include <cstddef>

namespace lanyte {

namespace {

// Calls `visit` with each '/'-separated piece of `text`, empty ones included; stops at the
// first false.
template <class Visit>
bool allPieces(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    if (!visit(text.substr(start, end - start)))
      return false;
    if (end == text.size())
      return true;
    start = end + 1;
  }
}

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A line feed or another control byte in a name would split the lines of the hash cache and of
// the log, and no installed file needs one.
bool holdsControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

}  // namespace

bool isPlainRelativePath(std::string_view text) {
  return allPieces(text, [](std::string_view piece) {
    return !piece.empty() && piece != "." && piece != ".." && !holdsControl(piece);
  });
}

bool isContentSha1(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool isContainedLinkTarget(const varnok::filesystem::path& link, std::string_view target) {
  if (target.empty() || target.front() == '/' || holdsNul(target) || link.is_rooted() ||
      !link.has_components())
    return false;
  std::size_t depth = link.components().size() - 1;  // levels above the link's directory
  bool named = false;
  return allPieces(target, [&](std::string_view piece) {
    if (piece.empty() || piece == ".")
      return true;
    if (piece != "..") {
      named = true;
      return true;
    }
    if (named || depth == 0)
      return false;
    --depth;
    return true;
  });
}

}  // namespace lanyte

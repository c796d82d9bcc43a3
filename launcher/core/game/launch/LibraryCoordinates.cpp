/*
 * Turns a library name into its parts, and these into a file name and a relative path. The
 * constructor splits and checks the text and fills the fields after the last check, so a refused
 * name leaves them empty and `valid` false. fileName and relativePath test that flag first; key
 * does not. The fields stay writable, so relativePath checks the finished file name again.
 */
#include "launcher/core/game/launch/LibraryCoordinates.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/src/lanyte/ReleaseChecks.h"
#include "launcher/core/game/launch/PathComponent.h"

namespace {

bool isPart(std::string_view part) {
  return !part.empty() && part.find_first_of(":@") == std::string_view::npos;
}

// Keeps empty pieces: "a::b" gives "a", "" and "b", which isPart then refuses. The views point
// into `text`, whose characters must outlive them.
std::vector<std::string_view> splitAtColons(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    // Without a further colon, npos - start exceeds what is left and substr clamps it to the end.
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos)
      return parts;
    start = colon + 1;
  }
}

std::string groupPath(const std::string& group) {
  std::string path = group;
  std::replace(path.begin(), path.end(), '.', '/');
  return path;
}

}  // namespace

LibraryCoordinates::LibraryCoordinates(const std::string& name) {
  // Parsed by hand rather than with a regular expression: the matcher recurses once per
  // character, and names come from downloaded files of any length.
  std::string_view text = name;
  std::string_view extensionPart;
  if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
    extensionPart = text.substr(at + 1);
    text = text.substr(0, at);
    // Refuses an empty extension ("a:b:1@") and a second "@", which the split at the first one
    // leaves in this part.
    if (!isPart(extensionPart))
      return;
  }
  const std::vector<std::string_view> parts = splitAtColons(text);
  if (parts.size() < 3 || parts.size() > 4 || !std::all_of(parts.begin(), parts.end(), isPart))
    return;
  const std::string candidateGroup(parts[0]);
  const bool safe = lanyte::isPlainRelativePath(groupPath(candidateGroup)) &&
                    isSafePathComponent(parts[1]) && isSafePathComponent(parts[2]) &&
                    (parts.size() < 4 || isSafePathComponent(parts[3])) &&
                    (extensionPart.empty() || isSafePathComponent(extensionPart));
  if (!safe)
    return;
  group = candidateGroup;
  artifact = parts[1];
  version = parts[2];
  if (parts.size() == 4)
    classifier = parts[3];
  extension = extensionPart;
  valid = true;
}

std::optional<std::string> LibraryCoordinates::fileName() const {
  if (!valid)
    return std::nullopt;
  std::string name = artifact + "-" + version;
  if (!classifier.empty())
    name += "-" + classifier;
  return name + "." + (extension.empty() ? std::string("jar") : extension);
}

std::optional<varnok::filesystem::path> LibraryCoordinates::relativePath(
    const std::string& fileNameOverride) const {
  if (!valid)
    return std::nullopt;
  std::optional<std::string> file = fileNameOverride;
  if (fileNameOverride.empty())
    file = fileName();
  // A classifier set after parsing is part of the file name: it must stay one component too.
  if (!file || !isSafePathComponent(*file))
    return std::nullopt;
  // "a.b:c:1.0" without an override gives a/b/c/1.0/c-1.0.jar; only the group's dots become
  // directories.
  varnok::filesystem::path result = varnok::filesystem::path::from_generic_string(groupPath(group));
  result /= varnok::filesystem::path::from_generic_string(artifact);
  result /= varnok::filesystem::path::from_generic_string(version);
  result /= varnok::filesystem::path::from_generic_string(*file);
  return result;
}

std::string LibraryCoordinates::key() const { return group + ":" + artifact; }

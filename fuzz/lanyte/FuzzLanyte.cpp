// Arbitrary bytes through the readers of product manifests and files manifests. Whatever release
// comes back valid must hold only plain relative paths without control bytes, well-formed
// digests, no file that is also a directory, nothing below a link, and links that stay inside
// the install directory; a hostile manifest must never get a plan that reaches outside. The link
// check does not trust the reader's own rule: every link is resolved here, one component at a
// time, through the release's other links. The direct reader of plain files manifests must
// accept nothing the full strict reader refuses, and give the release the full reader gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/lanyte/FilesManifestReader.h"
#include "common/src/lanyte/Manifests.h"
#include "common/src/lanyte/Release.h"
#include "common/src/lanyte/ReleaseChecks.h"
#include "common/src/lanyte/ReleaseSelection.h"
#include "common/src/logging/LogSystem.h"

namespace {

using varnok::filesystem::path;

void require(bool condition, const char* what) {
  if (condition)
    return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

bool belowALink(const lanyte::release& r, const path& entry) {
  for (path above = entry.parent_path(); above.has_components(); above = above.parent_path()) {
    if (r.links.count(above) != 0)
      return true;
  }
  return false;
}

void checkEntry(const lanyte::release& r, const path& entry) {
  require(!entry.is_rooted() && lanyte::isPlainRelativePath(entry.generic_string()),
          "plain relative path");
  for (const unsigned char c : entry.generic_string())
    require(c >= 0x20 && c != 0x7F, "no control byte in a name");
  require(!belowALink(r, entry), "nothing below a link");
}

using Components = std::vector<std::string>;

path pathOf(const Components& components) {
  path joined;
  for (const std::string& component : components)
    joined /= path::from_generic_string(component);
  return joined;
}

// Where `target`, read from the directory `at` (components below the install directory), leads
// once every link of the release on the way is followed; nothing when a step climbs above the
// install directory. A chain longer than the system follows resolves nowhere, which is inside.
std::optional<Components> resolve(const lanyte::release& r, Components at,
                                  std::string_view target, int hops) {
  if (hops > 40)
    return at;
  if (!target.empty() && target.front() == '/')
    return std::nullopt;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view piece = target.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".")
      continue;
    if (piece == "..") {
      if (at.empty())
        return std::nullopt;
      at.pop_back();
      continue;
    }
    at.emplace_back(piece);
    const auto link = r.links.find(pathOf(at));
    if (link == r.links.end())
      continue;
    at.pop_back();
    std::optional<Components> followed = resolve(r, at, link->second.generic_string(), hops + 1);
    if (!followed)
      return std::nullopt;
    at = std::move(*followed);
  }
  return at;
}

void checkRelease(const lanyte::release& r) {
  if (!r.valid)
    return;
  require(r.directories.count(path()) == 1, "the install directory is listed");
  for (const lanyte::PathText& directory : r.directories) {
    if (directory.has_components())
      checkEntry(r, directory);
  }
  for (const auto& [file, entry] : r.files) {
    checkEntry(r, file);
    require(r.directories.count(file) == 0, "no file is also a directory");
    require(lanyte::isContentSha1(entry.sha1), "file digest");
    require(r.sources.count(entry.sha1) == 1 && !r.sources.at(entry.sha1).empty(),
            "every file has a source");
  }
  for (const auto& [content, sources] : r.sources) {
    require(lanyte::isContentSha1(content), "content digest");
    for (const lanyte::ContentSource& source : sources)
      require(lanyte::isContentSha1(source.sha1) && !source.url.empty(), "source");
  }
  for (const auto& [link, target] : r.links) {
    checkEntry(r, link);
    require(lanyte::isContainedLinkTarget(link, target.generic_string()), "link target");
    Components directory = path(link).components();
    directory.pop_back();
    require(resolve(r, directory, target.generic_string(), 0).has_value(),
            "a link resolved by hand stays inside the install directory");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lanyte::registerManifestTypes();
  installLogSink([](std::string_view) {});  // thousands of lines per second: keep none
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkRelease(lanyte::parseRelease(text));
  if (const std::optional<lanyte::release> plain = lanyte::readPlainFilesManifest(text)) {
    const auto full = lanyte::parseManifest<lanyte::ReleaseManifest>(text);
    require(full.has_value(), "the plain reader accepts only what the strict reader accepts");
    require(*plain == lanyte::releaseFromManifest(*full), "both readers give one release");
  }
  if (const lanyte::product product = lanyte::parseReleaseManifest(text)) {
    for (const auto& [component, releases] : *product) {
      const lanyte::Release* chosen = lanyte::selectRelease(releases, 2, 12345);
      require((chosen == nullptr) == releases.empty(), "a release for every non-empty list");
    }
  }
  return 0;
}

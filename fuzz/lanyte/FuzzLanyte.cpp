// Arbitrary bytes through the readers of product manifests and files manifests. Whatever release
// comes back valid must hold only plain relative paths, well-formed digests and link targets that
// stay inside the install directory, with nothing below a link; a hostile manifest must never
// get a plan that reaches outside.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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
  require(!belowALink(r, entry), "nothing below a link");
}

void checkRelease(const lanyte::release& r) {
  if (!r.valid)
    return;
  require(r.directories.count(path()) == 1, "the install directory is listed");
  for (const path& directory : r.directories) {
    if (directory.has_components())
      checkEntry(r, directory);
  }
  for (const auto& [file, entry] : r.files) {
    checkEntry(r, file);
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
  if (const lanyte::product product = lanyte::parseReleaseManifest(text)) {
    for (const auto& [component, releases] : *product) {
      const lanyte::Release* chosen = lanyte::selectRelease(releases, 2, 12345);
      require((chosen == nullptr) == releases.empty(), "a release for every non-empty list");
    }
  }
  return 0;
}

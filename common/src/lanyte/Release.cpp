/*
 * Turns the text of a files manifest into a release. The quick reader gets the first try; what it
 * declines goes through the full parser, and the parsed entries then pass one by one through a
 * single ReleaseBuilder. A document that cannot be used comes back as an empty release with
 * `valid` cleared.
 */
#include "common/src/lanyte/Release.h"

#include <optional>
#include <vector>

#include "common/src/lanyte/FilesManifestReader.h"
#include "common/src/lanyte/ReleaseBuilder.h"
#include "common/src/logging/LogStatements.h"

namespace lanyte {

release releaseFromManifest(const ReleaseManifest& manifest) {
  if (!manifest.files) {
    QUILL_LOG(Warning) << "refusing the files manifest: it has no \"files\" object";
    release refused;
    refused.valid = false;
    return refused;
  }
  ReleaseBuilder builder;
  for (const auto& [key, entry] : *manifest.files)
    builder.addEntry(key, entry);
  return builder.finish();
}

release parseRelease(std::string_view text) {
  if (std::optional<release> plain = readPlainFilesManifest(text))
    return std::move(*plain);
  // Any other form, and every error, through the full reader.
  const std::optional<ReleaseManifest> manifest = parseManifest<ReleaseManifest>(text);
  if (!manifest) {
    release rejected;
    rejected.valid = false;
    return rejected;
  }
  return releaseFromManifest(*manifest);
}

void addAncestorDirectories(release& target, const PathText& p) {
  // For "a/b/c" this adds "a/b", then "a". Each step drops one component, so the loop ends at the
  // empty path or a bare root.
  for (PathText above = p.parent_path(); above.has_components(); above = above.parent_path())
    target.directories.insert(above);
}

}  // namespace lanyte

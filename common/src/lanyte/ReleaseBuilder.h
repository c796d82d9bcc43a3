#pragma once

#include <string>

#include "common/src/lanyte/Manifests.h"
#include "common/src/lanyte/PathText.h"
#include "common/src/lanyte/Release.h"

namespace lanyte {

// Builds a release from the entries of a files manifest, given one at a time in the byte-wise
// order of their keys (the order of ReleaseManifest::files), with the checks and Warning lines
// releaseFromManifest documents. One builder makes one release, on one thread.
class ReleaseBuilder {
 public:
  void addEntry(const std::string& key, const SourceEntry& entry);
  // The release once every entry was added: the checks across entries, then the install
  // directory itself when it is still valid.
  [[nodiscard]] release finish();

 private:
  void addLink(const PathText& link, const SourceEntry& entry);
  void addFile(const PathText& file, const SourceEntry& entry);
  // The raw digest names the staged file, and any other spelling never matches a computed one.
  bool acceptDigest(const PathText& file, const std::string& key,
                    const Downloadable& download);
  // Writing below a link would write wherever the link points.
  void refuseEntriesBelowLinks();
  // A file is no directory: an entry below it could only be written half-way through an
  // install.
  void refuseFilesHoldingEntries();

  release result_;
};

}  // namespace lanyte

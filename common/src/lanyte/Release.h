#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/src/filesystem/path.h"
#include "common/src/lanyte/Manifests.h"
#include "common/src/lanyte/PathLess.h"
#include "common/src/lanyte/PathText.h"
#include "common/src/reflection/ReflectedEnum.h"

// The one form in which the content of an installation is compared: what a release of the
// delivery service should install and what an install directory holds. Plain values, built
// once on one thread and then only read; the conversions keep no state.
namespace lanyte {

// Encoding of downloaded bytes: the file itself, the file in LZMA-alone form, or anything else.
QUILL_ENUM(Compression, Raw, Lzma, Unknown);

// One way to obtain a content.
struct ContentSource {
  // Origin tag; every source made from a files manifest carries kManifestKind, and only those
  // are downloaded.
  static constexpr std::int32_t kManifestKind = 2;

  std::int32_t kind = kManifestKind;
  Compression compression = Compression::Raw;
  std::string sha1;  // of the downloaded bytes (the compressed ones for Lzma)
  std::string url;
  std::uint64_t size = 0;  // of the downloaded bytes

  friend bool operator==(const ContentSource&, const ContentSource&) = default;
};

// Sources of one content: the smallest first; one source per (size, kind), the first added.
struct ContentSourceLess {
  bool operator()(const ContentSource& a, const ContentSource& b) const {
    return a.size != b.size ? a.size < b.size : a.kind < b.kind;
  }
};

// The set of a content's sources (ordered and deduplicated by ContentSourceLess), held in one
// sorted array: a content has one or two, and a tree node per source would double their cost.
class ContentSources {
 public:
  using value_type = ContentSource;
  using const_iterator = std::vector<ContentSource>::const_iterator;
  using iterator = const_iterator;

  ContentSources() = default;
  ContentSources(std::initializer_list<ContentSource> sources) { insert(sources.begin(), sources.end()); }

  // Adds `source` unless one of its size and kind is there; where it is, and whether it was added.
  std::pair<const_iterator, bool> insert(const ContentSource& source) {
    const auto at = std::lower_bound(sources_.begin(), sources_.end(), source, ContentSourceLess());
    if (at != sources_.end() && !ContentSourceLess()(source, *at))
      return {at, false};
    return {sources_.insert(at, source), true};
  }
  template <class Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first)
      insert(*first);
  }

  const_iterator begin() const { return sources_.begin(); }
  const_iterator end() const { return sources_.end(); }
  bool empty() const { return sources_.empty(); }
  std::size_t size() const { return sources_.size(); }

  friend bool operator==(const ContentSources&, const ContentSources&) = default;

 private:
  std::vector<ContentSource> sources_;
};

struct file_entry {
  std::string sha1;  // of the raw content, 40 lower-case hex digits; empty when unknown
  bool executable = false;
  std::uint64_t size = 0;

  friend bool operator==(const file_entry&, const file_entry&) = default;
};

// The install directory itself is the empty path (the parser drops "." components); its
// native text is ".". Paths are held as their texts (PathText.h): a release of many files costs
// one string per path.
struct release {
  // Raw-content SHA-1 to where that content can be downloaded.
  std::map<std::string, ContentSources> sources;
  // False once building met a problem; never planned from then (computeUpdateSolution).
  bool valid = true;
  std::set<PathText, PathLess> directories;  // the install directory included
  std::map<PathText, file_entry, PathLess> files;
  std::map<PathText, PathText, PathLess> links;  // to target

  friend bool operator==(const release&, const release&) = default;
};

// The release a files manifest describes. Never fails: every problem is logged as a Warning and
// clears `valid`, and the walk goes on so that one conversion logs them all. Entries that would
// reach outside the install directory are refused (ReleaseChecks.h), as are malformed digests,
// entries below a link, a file that is also the directory of another entry, and a manifest
// without "files".
[[nodiscard]] release releaseFromManifest(const ReleaseManifest& manifest);

// parseManifest<ReleaseManifest> of `text` (an empty text is an error too), then
// releaseFromManifest; a rejected document gives an empty, invalid release. The plain form of
// the delivery service is read straight into the release (FilesManifestReader.h), with the
// same result.
[[nodiscard]] release parseRelease(std::string_view text);

// Adds every proper ancestor of `p` (not the empty path) to the directories.
void addAncestorDirectories(release& target, const PathText& p);

}  // namespace lanyte

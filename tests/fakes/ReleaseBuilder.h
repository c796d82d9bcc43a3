#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/fakes/FakeDeliveryService.h"

namespace fakes {

// A release published on the delivery fake.
struct BuiltRelease {
  std::string filesManifestPath;  // where the files manifest is served
  std::string filesManifestText;
  Json::Value entry;  // the release's entry in a product manifest's list
};

// Makes releases for the delivery fake from directory trees: every file's content (raw, and
// LZMA-alone when that is smaller or asked for), the files manifest with the computed digests,
// sizes and executable flags, and the release entry that names the files manifest's digest and
// size. Directories and links of the tree become their entries; other file types are refused.
class ReleaseBuilder {
 public:
  struct Options {
    std::string versionName = "1.0.0";
    std::string released = "2026-01-01T00:00:00Z";
    std::uint32_t group = 0;
    std::int32_t progress = 100;
    bool lzmaWhenSmaller = true;
    std::set<std::string> lzmaPaths;  // tree-relative paths that always get an LZMA download
    // The host the download addresses name (the client may swap to the other).
    FakeDeliveryService::Host host = FakeDeliveryService::Host::First;
  };

  // Publishes the contents and the files manifest of `tree`. Throws std::runtime_error for an
  // unreadable tree or an entry that is neither a file, a directory nor a link.
  static BuiltRelease build(FakeDeliveryService& service, const std::filesystem::path& tree,
                            const Options& options);

  // A product manifest's text: each component name with its releases, in order.
  static std::string productManifest(
      const std::map<std::string, std::vector<Json::Value>>& components);
};

}  // namespace fakes

/*
 * Turns a parsed version manifest into a lookup by id, completing missing hashes from the urls,
 * and copies single entries into version records.
 */
#include "launcher/core/model/quillmere_java/RemoteVersionManifest.h"

namespace model::quillmere_java {

RemoteVersionManifest RemoteVersionManifest::fromFile(const ToplevelManifestFile& file,
                                                      bool fromCache) {
  RemoteVersionManifest manifest;
  manifest.latest = file.latest;
  for (const ToplevelVersion& entry : file.versions) {
    // The returned iterator points at the map's own copy, so the hash is filled in there and the
    // file's entry stays unchanged.
    ToplevelVersion& stored = manifest.versions.insert_or_assign(entry.id, entry).first->second;
    if (!stored.sha1) stored.sha1 = sha1FromUrl(stored.url);
  }
  manifest.fromCache = fromCache;
  return manifest;
}

std::string RemoteVersionManifest::sha1FromUrl(const std::string& url) {
  const auto last = url.rfind('/');
  if (last == std::string::npos) return url;
  // Leaving here also keeps last - 1 below from wrapping around.
  if (last == 0) return std::string();
  const auto before = url.rfind('/', last - 1);
  if (before == std::string::npos) return url.substr(0, last);
  // For "a/b/c.json" last is 3 and before is 1, which gives "b".
  return url.substr(before + 1, last - before - 1);
}

GameVersionInfo makeVersionInfo(const ToplevelVersion& entry) {
  GameVersionInfo info;
  info.id = entry.id;
  info.time = entry.time;
  info.releaseTime = entry.releaseTime;
  info.type = entry.type;
  info.hasManifest = false;
  return info;
}

}  // namespace model::quillmere_java

#pragma once

#include <map>
#include <string>

#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/ToplevelManifestFile.h"

namespace model::quillmere_java {

// The in-memory form of a version manifest that the version manager keeps: the newest id per
// version type and every entry by id, each with its SHA-1. Never written anywhere. A plain
// value, owned by its holder.
struct RemoteVersionManifest {
  // From a manifest read from a file (`fromCache`) or a download. Entries are stored under their
  // id, a later one with the same id replacing the earlier; an entry without "sha1" takes it
  // from its url (sha1FromUrl).
  static RemoteVersionManifest fromFile(const ToplevelManifestFile& file, bool fromCache);

  // The SHA-1 that the usual entry address holds as its second-to-last segment: the text
  // between the last "/" and the one before it; without a "/" before the last, the text before
  // the last "/"; without any "/", the whole url.
  static std::string sha1FromUrl(const std::string& url);

  std::map<std::string, std::string> latest;      // version type to the newest id
  std::map<std::string, ToplevelVersion> versions;  // by id; every sha1 present
  bool fromCache = false;
};

// The record of a version known only from a manifest entry: its id, times and type, no
// version file (hasManifest false). Its status is computed afterwards.
[[nodiscard]] GameVersionInfo makeVersionInfo(const ToplevelVersion& entry);

}  // namespace model::quillmere_java

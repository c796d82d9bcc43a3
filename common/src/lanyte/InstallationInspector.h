#pragma once

#include <system_error>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/lanyte/Release.h"

namespace lanyte {

// What the install directory `installDir` (absolute) holds, as a release without sources:
// every directory (the install directory itself as the empty path), every link with the target
// it stores, every regular file with its size, executable flag (the owner's execute bit) and
// SHA-1. A link at the install directory's own name is followed, and no other: nothing below a
// link to a directory is visited and nothing is hashed through a link. The walk reads one status
// per entry, relative to its directory, and that status (size, mode, last-write time) is what
// the inspection and the hash cache use. Digests come from the hash cache in `cacheFile` (read
// now, written back at the end when it changed, also after a failure) and are computed on a
// pool of eight "sha1_worker" threads: big files each on its own, the biggest first, then small
// files in batches, the smaller batches first. An install directory that is missing or not a directory is an error.
//
// `error` is cleared first and holds the error that stopped the walk, if any; the release is
// then invalid, yet holds what was found before. A file whose digest cannot be read is no
// error: it gets an empty SHA-1. Blocks the caller until all hashing is done.
[[nodiscard]] release inspectInstallation(varnok::filesystem::base_filesystem& fs,
                                          const varnok::filesystem::path& installDir,
                                          const varnok::filesystem::path& cacheFile,
                                          std::error_code& error);

}  // namespace lanyte

#pragma once

#include <optional>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/game/starter/GameFiles.h"
#include "launcher/core/model/LaunchError.h"

namespace quillmere_java {

// Unpacks the entries of one natives archive (librariesDirectory / library.Path()) that the
// library lets through into `nativesDirectory`. Entries whose name would leave the directory
// (rooted, or with "..", "." or empty components) and link entries are skipped; an empty archive
// is no error. CANT_EXTRACT_NATIVES with the jar when it cannot be opened or an entry cannot be
// written.
std::optional<model::LaunchError> ExtractNativeLibrary(varnok::filesystem::base_filesystem& filesystem,
                                                       const varnok::filesystem::path& librariesDirectory,
                                                       const GameLibrary& library,
                                                       const varnok::filesystem::path& nativesDirectory);

}  // namespace quillmere_java

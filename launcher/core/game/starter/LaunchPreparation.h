#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/lanyte/Downloadable.h"
#include "launcher/core/game/starter/GameFiles.h"
#include "launcher/core/model/LaunchError.h"
#include "launcher/core/model/quillmere_java/ArgumentsDescriptor.h"
#include "launcher/core/model/quillmere_java/GameFileDownloadable.h"
#include "launcher/core/model/quillmere_java/GameVersionManifest.h"
#include "launcher/core/model/quillmere_java/LibraryDescriptor.h"

class AssetIndex;
struct JavaLaunchConfiguration;

namespace quillmere_java {

// Turns the parts of a launch configuration into the records of a launch. Problems become
// CORRUPT_VERSION launch errors with the text of the version file's field that is wrong. Names
// from the version file that become paths (the jar's id, the log configuration's id) must stay
// inside their directory.

// A library, an error in `error` (no library), or neither (not for this system).
std::optional<GameLibrary> resolveGameLibrary(const model::quillmere_java::LibraryDescriptor& library,
                                              std::optional<model::LaunchError>& error, bool vanilla);
// The Java a launch runs: the profile's own executable, else the version's runtime component,
// else "jre-legacy"; the version's major version, when it names one, for the check of a
// profile's own Java.
struct JavaChoice {
  std::optional<varnok::filesystem::path> executable;
  std::optional<std::string> component;
  std::optional<std::int32_t> majorVersion;
};
JavaChoice chooseJava(const JavaLaunchConfiguration& configuration);
// The value lists of the entries, in order.
std::vector<std::string> flattenArguments(
    const std::vector<model::quillmere_java::ArgumentDescriptor>& arguments);
std::shared_ptr<AssetIndex> makeAssetIndex(
    const std::string& id, const std::optional<model::quillmere_java::AssetIndexDescriptor>& descriptor);
// versions/<name>/<name>.jar; empty with CORRUPT_VERSION in `error` for a name that is not one
// plain path component.
std::shared_ptr<GameJar> makeGameJar(const std::string& name,
                                     const std::optional<lanyte::Downloadable>& download,
                                     std::optional<model::LaunchError>& error);
// Empty without error for a type other than "log4j2-xml"; empty with the error when the entry
// lacks its file or argument, or its id is not a relative path of plain components.
std::shared_ptr<LoggerConfig> makeLoggerConfig(const model::quillmere_java::LoggingDescriptor& entry,
                                               const std::string& key,
                                               varnok::filesystem::base_filesystem* filesystem,
                                               std::optional<model::LaunchError>& error);

}  // namespace quillmere_java

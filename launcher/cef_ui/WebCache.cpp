/*
 * Picks the directory for the web cache and keeps it tied to one engine version. A version file
 * inside is compared with engineVersion; when it differs, is missing or cannot be read, the
 * directory is removed and made anew. If removing, creating or stamping it fails, the result is an
 * empty string and the cache stays in memory.
 */
#include "launcher/cef_ui/WebCache.h"

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/logging/LogStatements.h"
#include "launcher/core/utils/CoreFileUtils.h"

namespace ui {

using varnok::filesystem::path;

std::string prepareWebCache(varnok::filesystem::base_filesystem& filesystem, const path& workDir,
                            const std::string& engineVersion) {
  const path directory = workDir / "webcache2";
  const path versionFile = directory / "CEF_VERSION";
  bool usable = true;
  std::error_code ec;
  if (filesystem.exists(directory, ec)) {
    bool compatible = false;
    if (filesystem.exists(versionFile, ec)) {
      const auto text = readFile(filesystem, versionFile);
      if (!text) {
        QUILL_LOG(Error) << "Failed to read file: " << versionFile;
      } else {
        // The match is exact, so even a trailing newline in the file would discard the cache.
        compatible = *text == engineVersion;
      }
    } else {
      QUILL_LOG(Warning) << "Missing CEF version file for web cache: " << versionFile;
    }
    if (compatible) {
      QUILL_LOG(Info) << "Web cache is compatible with current CEF version.";
    } else {
      QUILL_LOG(Info) << "Web cache is not compatible with current CEF version. Must remove it.";
      if (filesystem.remove_all(directory, ec) && !ec) {
        QUILL_LOG(Info) << "Removed web cache recursively: " << directory;
      } else {
        QUILL_LOG(Error) << "Failed to remove web cache recursively: " << directory;
        usable = false;
      }
    }
  }
  // True both on a first start and after the removal above; a compatible cache skips this and
  // keeps its contents.
  if (usable && !filesystem.exists(directory, ec)) {
    if (filesystem.create_directory(directory, ec)) {
      if (!writeFile(engineVersion, filesystem, versionFile)) {
        QUILL_LOG(Error) << "Failed to create CEF version file for web cache: " << versionFile;
        // The directory stays behind without a valid version file, so the next start finds it
        // incompatible and tries again.
        usable = false;
      }
    } else {
      QUILL_LOG(Error) << "Failed to create web cache directory: " << directory;
      usable = false;
    }
  }
  if (!usable) {
    QUILL_LOG(Info) << "Using in-memory web cache due to issues with accessing web cache directory.";
    return "";
  }
  QUILL_LOG(Info) << "Web cache path: " << directory;
  return directory.string();
}

}  // namespace ui

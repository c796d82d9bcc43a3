#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/src/filesystem/path.h"
#include "common/src/lanyte/PathText.h"
#include "common/src/lanyte/Release.h"
#include "common/src/reflection/ReflectedEnum.h"

// The plan that turns an install directory into a target release. A pure computation: callable
// from any thread; the caller keeps the plan. Its paths are held as texts (PathText.h).
namespace lanyte {

// What one operation does in the install directory; the names are the ones the installer logs.
QUILL_ENUM(OperationKind, COPY_FILE = 0, DELETE_FILE = 1, CREATE_SYMLINK = 2, MKDIR = 3,
           RMDIR = 4, SET_PERMISSIONS = 5, DECOMPRESS = 6);

struct InstallOperation {
  // The weight of every operation that writes or removes no file content.
  static constexpr std::uint32_t kFixedSize = 4096;

  OperationKind kind = OperationKind::COPY_FILE;
  // Staged content (COPY_FILE, DECOMPRESS), the link path (CREATE_SYMLINK), else empty.
  PathText source;
  // The path affected, relative to the install directory; CREATE_SYMLINK: the link's target.
  PathText target;
  std::string sha1;  // content written (COPY_FILE, DECOMPRESS) or whose flag is set
  bool executable = false;
  std::uint32_t size = kFixedSize;  // progress weight in bytes; low 32 bits of bigger sizes
};

// One download into the staging directory.
struct DownloadItem {
  Compression compression = Compression::Raw;
  std::string contentSha1;  // of the raw content; names the staged file
  std::string sha1;         // of the downloaded bytes
  std::string url;
  std::uint64_t size = 0;  // of the downloaded bytes, never more staged
  PathText destination;  // staging directory / contentSha1
};

// The verified content a file write installs: a raw download is staged as the content itself;
// an LZMA download is decoded, during the download phase, into the file beside it that this
// names.
[[nodiscard]] varnok::filesystem::path decodedContent(const varnok::filesystem::path& staged);
[[nodiscard]] varnok::filesystem::path stagedContent(const InstallOperation& op);

struct UpdateSolution {
  bool valid = false;  // false when either release was invalid; the lists are then empty
  std::vector<InstallOperation> operations;  // in the order they are to run
  std::vector<DownloadItem> downloads;       // all run before the operations
};

// The plan from `current` (what the install directory holds, or an empty release) to `target`:
// files, links and directories that only `current` has go, changed files are deleted and
// fetched again (each distinct content downloaded once, from its smallest source), missing
// directories and links are created and executable flags set. Operations run in this order:
// file deletions, link deletions, directory removals (deepest first), directory creations
// (shallowest first), file writes, link creations, permission changes. The install directory
// itself is never deleted or removed: a release that holds it as a file or a link gives an
// invalid plan.
[[nodiscard]] UpdateSolution computeUpdateSolution(const varnok::filesystem::path& stagingDir,
                                                   const release& current, const release& target);

}  // namespace lanyte

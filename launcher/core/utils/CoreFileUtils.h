#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/file_replacement.h"
#include "common/src/filesystem/path.h"

// Whole files in and out of memory over a filesystem object. Every writer here replaces its
// target in one step (file_replacement, the temporary file private to the user), so a crash or
// a full disk leaves the old file. Every reader reads from the one descriptor it opened, to the
// end of the file, so a file replaced meanwhile reads as the old or the new content.
// Stateless; callable from any thread, each call with its own paths.

namespace varnok::filesystem {

// The largest file the readers here take into memory; a larger one is file_too_large.
inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{256} << 20;

// The whole file into `out`. A missing file gives no_such_file_or_directory (generic
// category), one larger than `maxBytes` file_too_large; `out` is left as it was on any failure.
std::error_code readWholeFile(base_filesystem& filesystem,
                              const path& file,
                              std::string& out,
                              std::size_t maxBytes = kMaxWholeFileBytes);

// readWholeFile of a file written by writeWholeFileProtected, opened into `out`. A damaged
// file or one sealed for another user fails and leaves `out` as it was.
std::error_code readWholeFileProtected(base_filesystem& filesystem,
                                       const path& file,
                                       std::string& out);
// Replaces the file with `data`.
std::error_code writeWholeFile(base_filesystem& filesystem,
                               const path& file,
                               std::string_view data);
// Seals `data` for the current user and replaces the file with it; a failure to seal writes
// nothing, and neither does a file that unseals to `data` already.
std::error_code writeWholeFileProtected(base_filesystem& filesystem,
                                        const path& file,
                                        std::string_view data);

// The file a write of `file` replaces: `file` itself, or for a symbolic link the file it leads
// to, so that the link stays as the user made it. Not fully resolvable: `file`.
path replacedFile(base_filesystem& filesystem, const path& file);

// True when `file` is a regular file closed to group and others that holds `data` already (with
// `sealed`: that unseals to `data`), so that replacing it would change nothing but cost the
// syncs of a replacement. Anything that cannot be told counts as different.
bool holdsAlready(base_filesystem& filesystem, const path& file, std::string_view data,
                  bool sealed);

// Replaces `target` (replacedFile) with `data` through a file_replacement (0600); tells which
// step failed. A target that holdsAlready `data` is left untouched (success).
WriteResult replaceFileContents(base_filesystem& filesystem,
                                const path& target,
                                std::string_view data);

// Renames a file that could not be loaded to a new name beside it, "<name>.bad-<UTC time>"
// (with "-<N>" added when that is taken), so that the next save does not destroy it. Returns
// the new path, or the empty path with the error.
path keepAside(base_filesystem& filesystem, const path& file, std::error_code& ec);

}  // namespace varnok::filesystem

// The logged reads and writes of state files: every failure leaves a log record (most also a
// crash-report breadcrumb) naming the file by its log form.

// The file's text (without a byte-order mark), or nothing when it is missing, not a regular
// file, too large, or cannot be opened or read. A failing close after a good read still gives
// the text.
std::optional<std::string> readFile(varnok::filesystem::base_filesystem& filesystem,
                                    const varnok::filesystem::path& file);

// Replaces the file with `text` (replaceFileContents). True only when the new content is on
// the disk under the file's name.
bool writeFile(std::string_view text,
               varnok::filesystem::base_filesystem& filesystem,
               const varnok::filesystem::path& file);

// Parses state-file text with the classic JSON reader (comments allowed, any value as the root,
// a repeated key keeps the later value) into `document`. False, with the reader's messages in
// `errors`, when the text is not JSON, nesting deeper than the reader allows included (which
// the reader reports by throwing; that never leaves here).
bool parseStateJson(std::string_view text, Json::Value& document, std::string& errors);

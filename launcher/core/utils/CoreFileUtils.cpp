/*
 * Reads, compares and replaces whole files through a base_filesystem, in plain and sealed form,
 * and parses JSON text. A write first follows a symlink to its target, then compares the target
 * with the new data, and replaces it only when content or permissions differ. Sealed files are
 * compared by their unsealed content, so sealing happens only when a write is due. The functions
 * in the namespace hand errors to the caller, while readFile and writeFile log them and return
 * just an empty optional or false.
 */
#include "launcher/core/utils/CoreFileUtils.h"

#include <json/reader.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"
#include "launcher/platform/dpapi/DataProtection.h"

namespace varnok::filesystem {

namespace {

constexpr std::size_t kReadBlockBytes = 64 * 1024;

// Reads the open file to its end, at most `maxBytes`. Its size only sizes the first read: a
// file that grows or shrinks meanwhile is read as far as it goes.
bool readToEnd(base_filesystem& filesystem,
               file_handle file,
               std::size_t maxBytes,
               std::string& out,
               std::error_code& ec) {
  // Collected locally, so that out changes only after a complete read.
  std::string content;
  const std::size_t size = filesystem.file_size_of_open(file, ec);
  // A failed size query is not fatal: its error is dropped and the file is read block by block.
  ec.clear();
  if (size != failed_size && size > maxBytes) {
    ec = std::make_error_code(std::errc::file_too_large);
    return false;
  }
  // A 100000-byte file is asked for with 100001 bytes at once, a 10-byte file with one 65536-byte
  // block.
  std::size_t want = size == failed_size ? kReadBlockBytes : std::max(size + 1, kReadBlockBytes);
  std::string block;
  while (true) {
    // Lets the content run one byte past the limit. With maxBytes 10 and 10 bytes read, one more
    // is requested: an exact fit then ends on an empty block, and a longer file is caught below.
    // The request never drops to 0, which would look like the end of the file.
    want = std::min(want, maxBytes + 1 - content.size());
    if (!filesystem.read(file, block, want, ec))
      return false;
    // Only an empty block ends the file; a short read just goes round again.
    if (block.empty())
      break;
    content += block;
    if (content.size() > maxBytes) {
      ec = std::make_error_code(std::errc::file_too_large);
      return false;
    }
    want = kReadBlockBytes;
  }
  out = std::move(content);
  return true;
}

}  // namespace

std::error_code readWholeFile(base_filesystem& filesystem,
                              const path& file,
                              std::string& out,
                              std::size_t maxBytes) {
  std::error_code ec;
  file_handle handle = filesystem.open_file(file, "rb", ec);
  // A parent that is not a directory counts as a missing file too, so callers have a single code
  // to test for absence.
  if (handle == nullptr)
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory
               ? std::make_error_code(std::errc::no_such_file_or_directory)
               : ec;
  std::string content;
  const bool read = readToEnd(filesystem, handle, maxBytes, content, ec);
  // The close gets its own error code so that a read error in ec survives. A failed close is
  // ignored, as the content is already in memory.
  std::error_code closeError;
  filesystem.close_file(handle, closeError);
  if (!read)
    return ec;
  out = std::move(content);
  return {};
}

std::error_code readWholeFileProtected(base_filesystem& filesystem,
                                       const path& file,
                                       std::string& out) {
  std::string sealed;
  // Read errors pass through unchanged, so a missing file can still be told from one that does not
  // unseal.
  if (std::error_code ec = readWholeFile(filesystem, file, sealed))
    return ec;
  return platform::dpapi::unprotectData(sealed, out);
}

std::error_code writeWholeFile(base_filesystem& filesystem,
                               const path& file,
                               std::string_view data) {
  return replaceFileContents(filesystem, file, data).error;
}

std::error_code writeWholeFileProtected(base_filesystem& filesystem,
                                        const path& file,
                                        std::string_view data) {
  // Compared before sealing, because the comparison inside writeWholeFile sees only sealed bytes.
  // Equal content costs neither a new seal nor a write.
  if (holdsAlready(filesystem, replacedFile(filesystem, file), data, true))
    return {};
  std::string sealed;
  if (std::error_code ec = platform::dpapi::protectData(data, sealed))
    return ec;
  return writeWholeFile(filesystem, file, sealed);
}

// Gives the path that a replacement is renamed onto. Renaming over a symlink would replace the
// link and leave its target with the old content, so a link is resolved first.
path replacedFile(base_filesystem& filesystem, const path& file) {
  std::error_code ec;
  if (filesystem.symlink_status(file, ec).type != file_type::symlink)
    return file;
  // A dangling link is not resolvable: the link itself is replaced, nothing is made where it
  // points.
  const path resolved = filesystem.canonical(file, ec);
  return ec || resolved.empty() ? file : resolved;
}

bool holdsAlready(base_filesystem& filesystem, const path& file, std::string_view data,
                  bool sealed) {
  std::error_code ec;
  const file_status status = filesystem.status(file, ec);
  // Mode bits for group or others make the answer false even for equal content, so that the caller
  // rewrites the file for the owner only: 0600 passes, 0644 does not. The size is a shortcut for
  // plain files; a sealed file's size is not that of its content.
  if (ec || status.type != file_type::regular || status.permissions == 0xFFFF ||
      (status.permissions & 077) != 0 || (!sealed && status.size != data.size())) {
    return false;
  }
  std::string current;
  // The limit of data.size() stops a plain file that has grown since the status call. A failed
  // read or unseal counts as different, which leads to a fresh write.
  ec = sealed ? readWholeFileProtected(filesystem, file, current)
              : readWholeFile(filesystem, file, current, data.size());
  return !ec && current == data;
}

WriteResult replaceFileContents(base_filesystem& filesystem,
                                const path& requested,
                                std::string_view data) {
  // Resolved before the comparison, so that the content and permissions checked are those of the
  // file that would be replaced.
  const path target = replacedFile(filesystem, requested);
  if (holdsAlready(filesystem, target, data, false))
    return {};
  return replace_file(filesystem, target, data, creation_mode::owner_only);
}

// Renames the file within its own directory, adding ".bad-" and a UTC time stamp to its name. An
// empty path means failure, with the cause in ec.
path keepAside(base_filesystem& filesystem, const path& file, std::error_code& ec) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = file.filename() + ".bad-" + stamp;
  const path directory = file.parent_path();
  // The stamp counts whole seconds, so a second file kept in the same second gets "-1", and so on
  // up to "-999". The name is looked up first because a rename can replace an existing file.
  for (int n = 0; n < 1000; ++n) {
    const path aside = directory / (n == 0 ? base : base + "-" + std::to_string(n));
    const bool taken = filesystem.exists(aside, ec);
    if (ec)
      return {};
    if (taken)
      continue;
    if (!filesystem.rename(file, aside, ec))
      return {};
    return aside;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return {};
}

}  // namespace varnok::filesystem

using varnok::filesystem::base_filesystem;
using varnok::filesystem::file_type;
using varnok::filesystem::path;
using varnok::filesystem::WriteStep;

// A missing file and a failed read both give an empty optional and differ only in the log; an
// empty file gives an empty string.
std::optional<std::string> readFile(base_filesystem& filesystem, const path& file) {
  std::error_code ec;
  varnok::filesystem::file_handle handle = filesystem.open_file(file, "r", ec);
  if (handle == nullptr) {
    if (ec == std::errc::no_such_file_or_directory) {
      QUILL_LOG(Info) << "File " << file << " doesn't exist. Not loading.";
    } else if (ec == std::errc::is_a_directory || ec == std::errc::invalid_argument) {
      QUILL_LOG_BREADCRUMB(Error, parsing)
          << "File " << file << " is not a regular file. Not loading.";
    } else {
      QUILL_LOG_BREADCRUMB(Error, parsing) << "Couldn't open " << file << "for reading. "
                                           << "Error message: " << ec.message() << ". Not loading.";
    }
    return std::nullopt;
  }
  std::string text;
  if (!varnok::filesystem::readToEnd(filesystem, handle, varnok::filesystem::kMaxWholeFileBytes,
                                     text, ec)) {
    QUILL_LOG_BREADCRUMB(Error, parsing) << "Couldn't read " << file << ". "
                                         << "Error message: " << ec.message() << ". Not Loading.";
    std::error_code closeError;
    if (!filesystem.close_file(handle, closeError)) {
      QUILL_LOG_BREADCRUMB(Error, parsing) << "Unable to close file " << file << ". "
                                           << "Error message: " << closeError.message();
    }
    return std::nullopt;
  }
  if (!filesystem.close_file(handle, ec)) {
    QUILL_LOG_BREADCRUMB(Warning, parsing)
        << "Unable to close file " << file << ". "
        << "Error message: " << ec.message() << ". "
        << "But we got the data out of it, so continuing to load.";
  }
  // Dropped here because a parser would trip over the mark; readWholeFile returns the bytes as
  // they are.
  varnok::text::dropByteOrderMark(text);
  return text;
}

bool writeFile(std::string_view text, base_filesystem& filesystem, const path& file) {
  const varnok::filesystem::WriteResult result =
      varnok::filesystem::replaceFileContents(filesystem, file, text);
  switch (result.failedStep) {
    case WriteStep::none:
      return true;
    case WriteStep::open:
      QUILL_LOG_BREADCRUMB(Error, file)
          << "Couldn't open " << file << "for writing. "
          << "Error message: " << result.error.message() << ". Not loading.";
      break;
    case WriteStep::write:
      QUILL_LOG_BREADCRUMB(Error, file)
          << "Couldn't write " << file << ". "
          << "Error message: " << result.error.message() << ". Not Loading.";
      // Closing can fail on its own after a failed write, so both errors are logged.
      if (result.closeError) {
        QUILL_LOG_BREADCRUMB(Error, file) << "Unable to close file " << file << ". "
                                          << "Error message: " << result.closeError.message();
      }
      break;
    case WriteStep::close:
      // The data may never have reached the disk, so the old file is kept.
      QUILL_LOG_BREADCRUMB(Error, file) << "Unable to close file " << file << ". "
                                        << "Error message: " << result.error.message();
      break;
    case WriteStep::rename:
      QUILL_LOG_BREADCRUMB(Error, file) << "Couldn't replace " << file << " with the written data. "
                                        << "Error message: " << result.error.message();
      break;
  }
  return false;
}

bool parseStateJson(std::string_view text, Json::Value& document, std::string& errors) {
  Json::Reader reader;
  // JsonCpp returns false for syntax errors but throws on text nested too deeply; both end as
  // false with a message in errors.
  try {
    // The last argument keeps comments found in the text with the document.
    if (reader.parse(text.data(), text.data() + text.size(), document, true))
      return true;
    errors = reader.getFormattedErrorMessages();
  } catch (const Json::Exception& error) {
    errors = error.what();
  }
  return false;
}

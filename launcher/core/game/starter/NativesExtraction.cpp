/*
 * Unpacks the permitted entries of a library's jar into a directory, reading with minizip and
 * writing through the given filesystem. ExtractNativeLibrary moves minizip's cursor from entry to
 * entry, and saveEntry writes the entry under the cursor. One minizip code steers the loop and
 * decides the result. A failure stops the walk, and files written before it stay in place.
 */
#include "launcher/core/game/starter/NativesExtraction.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <memory>

#include "common/src/lanyte/ReleaseChecks.h"

namespace quillmere_java {
namespace {

constexpr int kEndOfList = UNZ_END_OF_LIST_OF_FILE;
constexpr unsigned kHostUnix = 3;

// unique_ptr does not call its deleter for null, so unzClose gets only archives that were opened.
struct ArchiveCloser {
  void operator()(void* archive) const { unzClose(archive); }
};

// The high byte of `version` names the system that made the entry. For Unix, the upper 16 bits of
// external_fa hold the file mode: version 0x031E gives 3, and mode 0120777 is a link.
bool isLinkEntry(const unz_file_info64& info) {
  const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
  return (info.version >> 8) == kHostUnix && S_ISLNK(mode);
}

// Writes the current entry to `target`; a minizip or file error code otherwise.
int saveEntry(varnok::filesystem::base_filesystem& filesystem, unzFile archive,
              const varnok::filesystem::path& target, bool directory) {
  std::error_code ec;
  if (directory)
    return filesystem.create_directories(target, ec) ? UNZ_OK : UNZ_ERRNO;
  // An archive may list a file without its folders. The result is not checked because a missing
  // parent makes open_file fail next.
  filesystem.create_directories(target.parent_path(), ec);
  if (unzOpenCurrentFile(archive) != UNZ_OK)
    return UNZ_ERRNO;
  varnok::filesystem::file_handle out = filesystem.open_file(target, "wb", ec);
  // From here on errors are kept in `code` instead of returned, so that both the file and the
  // archive entry get closed.
  int code = out ? UNZ_OK : UNZ_ERRNO;
  char buffer[32768];
  while (code == UNZ_OK) {
    const int read = unzReadCurrentFile(archive, buffer, sizeof buffer);
    // Negative is a minizip error, 0 the end of the entry.
    if (read < 0)
      code = read;
    if (read <= 0)
      break;
    if (!filesystem.write(out, buffer, static_cast<std::size_t>(read), ec))
      code = UNZ_ERRNO;
  }
  // Closing can fail when the last data is flushed, which counts as a write error; an earlier
  // error is kept.
  if (out && !filesystem.close_file(out, ec) && code == UNZ_OK)
    code = UNZ_ERRNO;
  // For a fully read entry, minizip reports a checksum mismatch here, so this result matters when
  // all else succeeded.
  const int closed = unzCloseCurrentFile(archive);
  return code != UNZ_OK ? code : closed;
}

// An archive of no entries is its end record alone, which the archive reader refuses to open.
bool isEmptyArchive(varnok::filesystem::base_filesystem& filesystem, const varnok::filesystem::path& jar) {
  constexpr std::size_t kEndRecordSize = 22;
  std::error_code ec;
  if (filesystem.file_size(jar, ec) != kEndRecordSize)
    return false;
  varnok::filesystem::file_handle file = filesystem.open_file(jar, "rb", ec);
  if (!file)
    return false;
  std::string bytes;
  filesystem.read(file, bytes, kEndRecordSize, ec);
  filesystem.close_file(file, ec);
  // The size test also covers a failed or short read. After the 4-byte signature the other 18
  // bytes must be zero, meaning no entries and no comment.
  return bytes.size() == kEndRecordSize && bytes.compare(0, 4, "PK\x05\x06") == 0 &&
         bytes.find_first_not_of('\0', 4) == std::string::npos;
}

}  // namespace

std::optional<model::LaunchError> ExtractNativeLibrary(varnok::filesystem::base_filesystem& filesystem,
                                                       const varnok::filesystem::path& librariesDirectory,
                                                       const GameLibrary& library,
                                                       const varnok::filesystem::path& nativesDirectory) {
  const varnok::filesystem::path jar = librariesDirectory / library.Path();
  auto failure = [&](const std::string& details) {
    model::LaunchError error(model::LaunchErrors::CANT_EXTRACT_NATIVES);
    error.setFile(jar, filesystem).addDetails(details);
    return error;
  };
  // minizip opens the path on the real disk itself, not through `filesystem`.
  std::unique_ptr<void, ArchiveCloser> archive(unzOpen64(jar.string().c_str()));
  if (!archive) {
    if (isEmptyArchive(filesystem, jar))
      return std::nullopt;
    return failure("Cannot open archive!");
  }
  int code = unzGoToFirstFile(archive.get());
  if (code == kEndOfList)
    return std::nullopt;
  while (code == UNZ_OK) {
    unz_file_info64 info{};
    char name[4096];
    if (unzGetCurrentFileInfo64(archive.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
      break;
    std::string entry(name);
    // Directory entries end in '/'. It is cut off so that "a/b/" is checked as "a/b", without an
    // empty last component; ShouldExtract still gets the name with its slash.
    const bool directory = !entry.empty() && entry.back() == '/';
    if (directory)
      entry.pop_back();
    if (library.ShouldExtract(name) && lanyte::isPlainRelativePath(entry) && !isLinkEntry(info)) {
      code = saveEntry(filesystem, archive.get(),
                       nativesDirectory / varnok::filesystem::path::from_generic_string(entry), directory);
      if (code != UNZ_OK)
        break;
    }
    // After the last entry this gives kEndOfList, which ends the loop and counts as success below.
    code = unzGoToNextFile(archive.get());
  }
  if (code == UNZ_OK || code == kEndOfList)
    return std::nullopt;
  return failure("Minizip error while extracting: " + std::to_string(code));
}

}  // namespace quillmere_java

/*
 * Unpacks a ZIP archive from a memory block into a map from entry name to contents, with minizip
 * doing the parsing. The stream callbacks share one MemoryStream on load()'s stack, so the archive
 * must be closed before load() returns. Entries gather in a local map that replaces files_ only if
 * no problem was noted.
 */
#include "launcher/browser/ZipArchive.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

namespace browser {

namespace {

// minizip reads through these callbacks from the memory block instead of a file.
struct MemoryStream {
  const unsigned char* data;
  uLong size;
  uLong position = 0;
};

// The stream handle is the opaque pointer itself, load()'s MemoryStream; the path is ignored.
voidpf openStream(voidpf opaque, const char*, int) { return opaque; }

uLong readStream(voidpf, voidpf stream, void* buffer, uLong count) {
  auto* s = static_cast<MemoryStream*>(stream);
  // A read near the end is cut short: with size 100 and position 90, a request for 32 bytes gives
  // 10. Seeking never moves position past size, so the subtraction can't wrap.
  const uLong n = std::min(count, s->size - s->position);
  std::memcpy(buffer, s->data + s->position, n);
  s->position += n;
  return n;
}

uLong writeStream(voidpf, voidpf, const void*, uLong) { return 0; }

long tellStream(voidpf, voidpf stream) { return static_cast<long>(static_cast<MemoryStream*>(stream)->position); }

long seekStream(voidpf, voidpf stream, uLong offset, int origin) {
  auto* s = static_cast<MemoryStream*>(stream);
  uLong base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s->size; break;
    default: return -1;
  }
  // Compared by subtraction because base + offset could overflow. With size 100 and position 90, a
  // relative seek of 10 reaches the end and 11 is refused; from the end only offset 0 passes.
  if (offset > s->size - base) return -1;
  s->position = base + offset;
  return 0;
}

int closeStream(voidpf, voidpf) { return 0; }
int errorStream(voidpf, voidpf) { return 0; }

std::size_t fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return 0;
}

}  // namespace

std::size_t ZipArchive::load(const void* data, std::size_t size, std::string* error) {
  // Cleared before anything can fail, so a failed second load doesn't keep the former archive's
  // files.
  files_.clear();
  MemoryStream stream{static_cast<const unsigned char*>(data), static_cast<uLong>(size)};
  zlib_filefunc_def functions{openStream, readStream, writeStream, tellStream,
                              seekStream, closeStream, errorStream, &stream};
  unzFile zip = unzOpen2(nullptr, &functions);
  if (!zip) return fail(error, "not a ZIP archive");

  std::map<std::string, std::shared_ptr<const std::string>> files;
  std::size_t unpacked = 0;
  std::string problem;
  for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
    char name[1024];
    unz_file_info info{};
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      problem = "unreadable entry header";
      break;
    }
    std::string entry(name);
    if (entry.empty() || entry.back() == '/') continue;
    // Checked before the body is allocated, since the size comes from the entry's header. unpacked
    // never exceeds the limit, so the subtraction can't wrap. The limit of 2^30 also keeps each
    // size within the int that minizip returns.
    if (info.uncompressed_size > kMaxUnpackedBytes - unpacked) {
      problem = "archive unpacks to more than the limit";
      break;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      problem = "cannot open entry " + entry;
      break;
    }
    auto body = std::make_shared<std::string>(info.uncompressed_size, '\0');
    const int read = info.uncompressed_size == 0
                         ? 0
                         : unzReadCurrentFile(zip, body->data(), static_cast<unsigned>(body->size()));
    // Closing checks the entry's CRC once everything was read.
    const int closed = unzCloseCurrentFile(zip);
    // A read error is negative and a truncated entry gives fewer bytes, so both differ from the
    // expected size.
    if (read != static_cast<int>(body->size()) || closed != UNZ_OK) {
      problem = "corrupt entry " + entry;
      break;
    }
    unpacked += body->size();
    // A repeated name replaces the earlier entry, though both count towards the limit.
    files[entry] = std::move(body);
  }
  unzClose(zip);
  if (!problem.empty()) return fail(error, problem);
  files_ = std::move(files);
  return files_.size();
}

std::shared_ptr<const std::string> ZipArchive::file(const std::string& name) const {
  const auto found = files_.find(name);
  return found == files_.end() ? nullptr : found->second;
}

}  // namespace browser

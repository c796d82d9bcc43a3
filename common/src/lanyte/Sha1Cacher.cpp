#include "common/src/lanyte/Sha1Cacher.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <system_error>  // operator<< of an error code: "<category>:<value>"

#include "common/src/filesystem/file_replacement.h"
#include "common/src/hash/SHA1.h"
#include "common/src/logging/LogStatements.h"

namespace {

using varnok::filesystem::path;

constexpr std::string_view kSeparator = " /#// ";

std::string_view skipSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
    ++start;
  return text.substr(start);
}

void closeLogged(varnok::filesystem::base_filesystem& fs, varnok::filesystem::file_handle& file,
                 const path& cacheFile) {
  std::error_code ec;
  if (!fs.close_file(file, ec)) {
    QUILL_LOG_BREADCRUMB(Error, file)
        << "Error while closing file " << cacheFile << ": " << ec.message();
  }
}

// A key with a line feed splits its line: the file would be dropped whole at the next load. (A
// path never holds the separator: it has no empty component, so no "//".)
bool isStorableKey(const path& key) {
  return key.generic_string().find('\n') == std::string::npos;
}

}  // namespace

Sha1Cacher::Sha1Cacher(varnok::filesystem::base_filesystem& filesystem, path file)
    : fs(filesystem), cacheFile(std::move(file)) {
  load();
}

Sha1Cacher::~Sha1Cacher() { save(); }

std::int64_t Sha1Cacher::lastWriteTicks(varnok::filesystem::base_filesystem& filesystem,
                                        const path& file, std::error_code& ec) {
  return ticksOf(filesystem.last_write_time(file, ec));
}

std::int64_t Sha1Cacher::ticksOf(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count() *
         10;
}

void Sha1Cacher::load() {
  std::error_code ec;
  auto file = fs.open_file(cacheFile, "r", ec);
  if (file == nullptr)
    return;  // the first run has no cache file
  // Size and content of the one file opened: a writer's rename in between changes neither.
  std::string text;
  const std::size_t size = fs.file_size_of_open(file, ec);
  if (ec || !fs.read(file, text, size, ec) || text.size() != size) {
    if (!ec)
      ec = std::make_error_code(std::errc::io_error);  // the file shrank while being read
    QUILL_LOG_BREADCRUMB(Error, file)
        << "Error while reading file " << cacheFile << ": " << ec.message();
    closeLogged(fs, file, cacheFile);
    QUILL_LOG_REPORT(Error) << "Failed to read sha1 cache file";
    return;
  }
  closeLogged(fs, file, cacheFile);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (parseLine(line))
      continue;
    entries.clear();
    QUILL_LOG_BREADCRUMB(Error, file) << "Error reading cached SHA-1: " << line;
    return;
  }
  savedText = std::move(text);
}

bool Sha1Cacher::parseLine(std::string_view line) {
  const std::size_t separator = line.find(kSeparator);
  if (separator == std::string_view::npos)
    return false;
  std::string_view rest = skipSpace(line.substr(separator + kSeparator.size()));
  std::size_t tokenEnd = 0;
  while (tokenEnd < rest.size() && !std::isspace(static_cast<unsigned char>(rest[tokenEnd])))
    ++tokenEnd;
  if (tokenEnd == 0)
    return false;
  Entry entry;
  entry.sha1 = std::string(rest.substr(0, tokenEnd));
  rest = skipSpace(rest.substr(tokenEnd));
  const char* end = rest.data() + rest.size();
  const auto [stop, error] = std::from_chars(rest.data(), end, entry.lastWriteTime);
  if (error != std::errc() || stop != end)
    return false;  // no number, one out of range, or anything after it
  entries[path::from_generic_string(std::string(line.substr(0, separator)))] = std::move(entry);
  return true;
}

void Sha1Cacher::save() {
  std::lock_guard lock(mutex);
  std::string text;
  for (const auto& [key, entry] : entries) {
    text.append(key.generic_string())
        .append(kSeparator)
        .append(entry.sha1)
        .append(" ")
        .append(std::to_string(entry.lastWriteTime))
        .append("\n");
  }
  // An unchanged cache costs no write and no sync.
  if (text == savedText)
    return;
  const varnok::filesystem::WriteResult written = varnok::filesystem::replace_file(
      fs, cacheFile, text, varnok::filesystem::creation_mode::standard);
  if (!written.ok()) {
    QUILL_LOG(Error) << "Could not write cache file: " << cacheFile
                     << ", error: " << written.error;
    return;
  }
  savedText = std::move(text);
}

std::optional<std::int64_t> Sha1Cacher::stampOf(const path& file) {
  std::error_code ec;
  const std::int64_t ticks = lastWriteTicks(fs, file, ec);
  if (!ec)
    return ticks;
  QUILL_LOG(Error) << "Error while caching hash for " << file << ", error: " << ec;
  return std::nullopt;
}

std::optional<std::string> Sha1Cacher::get(const path& file, const path& internal) {
  QUILL_LOG(Info) << "SHA1 cacher get " << file << ", internal: " << internal;
  const std::optional<std::int64_t> stamp = stampOf(file);
  if (!stamp)
    return std::nullopt;
  return lookUp(file, internal, *stamp);
}

std::optional<std::string> Sha1Cacher::get(const path& file, const path& internal,
                                           std::int64_t lastWriteTime) {
  QUILL_LOG(Info) << "SHA1 cacher get " << file << ", internal: " << internal;
  return lookUp(file, internal, lastWriteTime);
}

std::optional<std::string> Sha1Cacher::getCached(const path& file, const path& internal,
                                                 std::int64_t lastWriteTime) {
  std::optional<std::string> digest = cachedDigest(internal, lastWriteTime);
  if (digest)
    QUILL_LOG(Info) << "SHA1 cacher get " << file << ", internal: " << internal;
  return digest;
}

std::optional<std::string> Sha1Cacher::cachedDigest(const path& internal, std::int64_t stamp) {
  std::lock_guard lock(mutex);
  const auto cached = entries.find(internal);
  if (cached != entries.end() && cached->second.lastWriteTime == stamp)
    return cached->second.sha1;
  return std::nullopt;
}

std::optional<std::string> Sha1Cacher::lookUp(const path& file, const path& internal,
                                              std::int64_t stamp) {
  if (std::optional<std::string> cached = cachedDigest(internal, stamp))
    return cached;
  std::error_code ec;
  std::optional<std::string> digest = varnok::hash::sha1OfFile(fs, file, ec);
  if (!digest)
    return std::nullopt;
  store(internal, {*digest, stamp});
  return digest;
}

void Sha1Cacher::store(const path& internal, Entry entry) {
  if (!isStorableKey(internal))
    return;
  std::lock_guard lock(mutex);
  entries[internal] = std::move(entry);
}

bool Sha1Cacher::put(const path& file, const path& internal, const std::string& digest) {
  QUILL_LOG(Info) << "SHA1 cacher put " << file << ", internal: " << internal
                  << ", hash: " << digest;
  const std::optional<std::int64_t> stamp = stampOf(file);
  if (!stamp)
    return false;
  store(internal, {digest, *stamp});
  return true;
}

/*
 * Maps a file's generic path text to its SHA-1 digest and the write time it was recorded at, and
 * carries that map from run to run in a text file. The constructor loads the file; a lookup
 * answers from the map when the stamps match, else hashes the file and stores the result; the
 * destructor saves. The mutex guards the map and `fileCurrent`, while hashing runs outside it.
 * `fileCurrent` ties the steps together: load sets it from the file's spelling, store clears it on
 * a change, and save skips the write while it holds.
 */
#include "common/src/lanyte/Sha1Cacher.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <system_error>  // operator<< of an error code: "<category>:<value>"
#include <vector>

#include "common/src/filesystem/file_replacement.h"
#include "common/src/hash/SHA1.h"
#include "common/src/logging/LogStatements.h"

namespace {

using varnok::filesystem::path;

// The first occurrence ends the key. Changing this text makes load drop the cache files already
// written.
constexpr std::string_view kSeparator = " /#// ";

std::string_view skipSpace(std::string_view text) {
  std::size_t start = 0;
  // std::isspace is undefined for a negative char, which a byte of a non-ASCII name can be, hence
  // the cast.
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
    ++start;
  return text.substr(start);
}

void closeLogged(varnok::filesystem::base_filesystem& fs, varnok::filesystem::file_handle& file,
                 const path& cacheFile) {
  // An error code of its own, so the caller's error is not overwritten by the close.
  std::error_code ec;
  if (!fs.close_file(file, ec)) {
    QUILL_LOG_BREADCRUMB(Error, file)
        << "Error while closing file " << cacheFile << ": " << ec.message();
  }
}

// A key with a line feed splits its line: the file would be dropped whole at the next load. (A
// path never holds the separator: it has no empty component, so no "//".)
bool isStorableKey(std::string_view key) { return key.find('\n') == std::string_view::npos; }

// Whether `text` is already the generic text of the path it names: no empty or "." component.
bool isGenericForm(std::string_view text) {
  // One leading slash is the root and not an empty component: "/a" passes, while "//a" leaves
  // "/a", whose first piece is empty.
  if (!text.empty() && text.front() == '/')
    text.remove_prefix(1);
  if (text.empty())
    return true;
  for (std::size_t start = 0;;) {
    // Without a further slash the piece runs to the end. "a/b" gives "a", then "b", and passes;
    // "a/" gives "a", then an empty piece, and fails.
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (piece.empty() || piece == ".")
      return false;
    if (end == text.size())
      return true;
    start = end + 1;
  }
}

// The key of a cache line: its text as the path it names writes it.
std::string keyOf(std::string_view text) {
  // The usual spelling needs no path object; others go through path so that they land on the key a
  // lookup asks for.
  if (isGenericForm(text))
    return std::string(text);
  return path::from_generic_string(std::string(text)).generic_string();
}

// `key` is a view into the text being parsed and must not outlive it; load copies it through
// keyOf.
struct CacheLine {
  std::string_view key;
  Sha1Cacher::Entry entry;
  bool asWritten = false;  // exactly the line save writes for this entry
};

// The entry of one line; nothing when the line is none.
std::optional<CacheLine> parseLine(std::string_view line) {
  // "a /#// ab 50" gives the key "a", the digest "ab" and the time 50.
  const std::size_t separator = line.find(kSeparator);
  if (separator == std::string_view::npos)
    return std::nullopt;
  CacheLine parsed;
  parsed.key = line.substr(0, separator);
  std::string_view rest = skipSpace(line.substr(separator + kSeparator.size()));
  std::size_t tokenEnd = 0;
  while (tokenEnd < rest.size() && !std::isspace(static_cast<unsigned char>(rest[tokenEnd])))
    ++tokenEnd;
  if (tokenEnd == 0)
    return std::nullopt;
  parsed.entry.sha1 = std::string(rest.substr(0, tokenEnd));
  rest = skipSpace(rest.substr(tokenEnd));
  const char* end = rest.data() + rest.size();
  // Takes a minus sign but no plus sign and no blanks. An empty rest is an error, and a trailing
  // blank or carriage return leaves `stop` short of `end`.
  const auto [stop, error] = std::from_chars(rest.data(), end, parsed.entry.lastWriteTime);
  if (error != std::errc() || stop != end)
    return std::nullopt;  // no number, one out of range, or anything after it
  // Any other spelling (more blanks, leading zeros, "-0") is longer than the one written.
  char digits[24];
  // Comparing lengths is enough for the number: "a /#// ab 50" has 1 + 6 + 2 + 1 + 2 = 12
  // characters as written, while "a /#// ab 050" has 13. An int64 takes at most 20 characters, so
  // the buffer suffices.
  const std::size_t written = static_cast<std::size_t>(
      std::to_chars(digits, digits + sizeof digits, parsed.entry.lastWriteTime).ptr - digits);
  parsed.asWritten = isGenericForm(parsed.key) &&
                     line.size() == separator + kSeparator.size() + tokenEnd + 1 + written;
  return parsed;
}

}  // namespace

Sha1Cacher::Sha1Cacher(varnok::filesystem::base_filesystem& filesystem, path file)
    : fs(filesystem), cacheFile(std::move(file)) {
  load();
}

Sha1Cacher::~Sha1Cacher() {
  // A get that returns has added to exactly one of these three counters, so their sum is the
  // number of lookups.
  const std::size_t lookups = served + hashed + missing;
  if (lookups != 0) {
    QUILL_LOG(Info) << "SHA1 cacher " << cacheFile << ": " << lookups << " lookups, " << served
                    << " from the cache, " << hashed << " hashed, " << missing
                    << " without a digest";
  }
  if (recorded != 0)
    QUILL_LOG(Info) << "SHA1 cacher " << cacheFile << ": " << recorded << " digests recorded";
  save();
}

// The result means something only when `ec` is clear; callers test it first.
std::int64_t Sha1Cacher::lastWriteTicks(varnok::filesystem::base_filesystem& filesystem,
                                        const path& file, std::error_code& ec) {
  return ticksOf(filesystem.last_write_time(file, ec));
}

std::int64_t Sha1Cacher::ticksOf(std::chrono::system_clock::time_point time) {
  // Drops what is finer than a microsecond: 1.2345678 s gives 1234567 us, then 12345670 ticks.
  // Stamps are compared for equality, so every one has to be made this way.
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count() *
         10;
}

// Takes no lock, as it runs only inside the constructor. Each failure returns with `fileCurrent`
// still false, so the next save replaces the file even if nothing was recorded.
void Sha1Cacher::load() {
  std::error_code ec;
  auto file = fs.open_file(cacheFile, "r", ec);
  if (file == nullptr) {
    // The first run has no cache file, which is what an empty cache needs.
    fileCurrent = ec == std::errc::no_such_file_or_directory;
    return;
  }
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
  // One entry per line feed, plus one for a last line without it.
  entries.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  // The file is as save would write it when every line is, each key after the one before.
  bool asWritten = text.empty() || text.back() == '\n';
  std::string_view previous;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    // The cap covers a last line without a line feed: for "b", `end` is 1 and only 1 character is
    // left to remove, not 2.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::optional<CacheLine> parsed = parseLine(line);
    if (!parsed) {
      // Entries already read go too, and an empty line is enough to get here.
      entries.clear();
      QUILL_LOG_BREADCRUMB(Error, file) << "Error reading cached SHA-1: " << line;
      return;
    }
    // The order is strict, so a repeated key also counts as not as written; its last line wins
    // below.
    asWritten = asWritten && parsed->asWritten &&
                (entries.empty() || lanyte::genericPathLess(previous, parsed->key));
    previous = parsed->key;
    entries.insert_or_assign(keyOf(parsed->key), std::move(parsed->entry));
  }
  fileCurrent = asWritten;
}

void Sha1Cacher::save() {
  // Held through the file write, so no store can fall between the text being built and the flag
  // being set.
  std::lock_guard lock(mutex);
  // An unchanged cache costs no write and no sync.
  if (fileCurrent)
    return;
  // Pointers instead of copies; they stay good because the lock keeps the map unchanged.
  std::vector<const Entries::value_type*> ordered;
  ordered.reserve(entries.size());
  std::size_t bytes = 0;
  for (const auto& item : entries) {
    ordered.push_back(&item);
    // 22 covers the blank, the line feed and the up to 20 characters of the time.
    bytes += item.first.size() + item.second.sha1.size() + kSeparator.size() + 22;
  }
  // Has to be the order load checks, or every load would find the file out of order and have it
  // rewritten.
  std::sort(ordered.begin(), ordered.end(),
            [](const auto* a, const auto* b) { return lanyte::genericPathLess(a->first, b->first); });
  std::string text;
  text.reserve(bytes);
  for (const auto* item : ordered) {
    const auto& [key, entry] = *item;
    text.append(key)
        .append(kSeparator)
        .append(entry.sha1)
        .append(" ")
        .append(std::to_string(entry.lastWriteTime))
        .append("\n");
  }
  const varnok::filesystem::WriteResult written = varnok::filesystem::replace_file(
      fs, cacheFile, text, varnok::filesystem::creation_mode::standard);
  // The flag stays false, so a later save tries again.
  if (!written.ok()) {
    QUILL_LOG(Error) << "Could not write cache file: " << cacheFile
                     << ", error: " << written.error;
    return;
  }
  fileCurrent = true;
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
  // Read before the content: if a write in between moves the time, the digest is kept under the
  // old stamp and the next get hashes again.
  const std::optional<std::int64_t> stamp = stampOf(file);
  if (!stamp) {
    ++missing;
    return std::nullopt;
  }
  return lookUp(file, internal.generic_string(), *stamp);
}

std::optional<std::string> Sha1Cacher::get(const path& file, const std::string& internal,
                                           std::int64_t lastWriteTime) {
  return lookUp(file, internal, lastWriteTime);
}

std::optional<std::string> Sha1Cacher::getCached(std::string_view internal,
                                                 std::int64_t lastWriteTime) {
  std::optional<std::string> digest = cachedDigest(internal, lastWriteTime);
  if (digest)
    ++served;
  return digest;
}

std::vector<std::optional<std::string>> Sha1Cacher::getCached(const std::vector<Query>& queries) {
  std::vector<std::optional<std::string>> digests(queries.size());
  std::size_t hits = 0;
  {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < queries.size(); ++i) {
      if (const std::string* digest = cachedLocked(queries[i].internal, queries[i].lastWriteTime)) {
        digests[i] = *digest;
        ++hits;
      }
    }
  }
  served += hits;
  return digests;
}

std::optional<std::string> Sha1Cacher::cachedDigest(std::string_view internal,
                                                    std::int64_t stamp) {
  std::lock_guard lock(mutex);
  // Copied while the lock is held, since a store from another thread may replace the string
  // afterwards.
  if (const std::string* digest = cachedLocked(internal, stamp))
    return *digest;
  return std::nullopt;
}

// Any difference is a miss, an older time as much as a newer one.
const std::string* Sha1Cacher::cachedLocked(std::string_view internal, std::int64_t stamp) const {
  const auto cached = entries.find(internal);
  return cached != entries.end() && cached->second.lastWriteTime == stamp ? &cached->second.sha1
                                                                          : nullptr;
}

std::optional<std::string> Sha1Cacher::lookUp(const path& file, const std::string& internal,
                                              std::int64_t stamp) {
  if (std::optional<std::string> cached = getCached(internal, stamp))
    return cached;
  std::error_code ec;
  // Two threads missing the same file both hash it; the second store then finds an equal entry and
  // changes nothing.
  std::optional<std::string> digest = varnok::hash::sha1OfFile(fs, file, ec);
  if (!digest) {
    ++missing;
    return std::nullopt;
  }
  ++hashed;
  store(internal, {*digest, stamp});
  return digest;
}

void Sha1Cacher::store(const std::string& internal, Entry entry) {
  if (!isStorableKey(internal))
    return;
  std::lock_guard lock(mutex);
  const auto [stored, added] = entries.try_emplace(internal);
  // An identical entry leaves `fileCurrent` alone, which saves a rewrite of the file.
  if (!added && stored->second.sha1 == entry.sha1 &&
      stored->second.lastWriteTime == entry.lastWriteTime)
    return;
  stored->second = std::move(entry);
  fileCurrent = false;
}

bool Sha1Cacher::put(const path& file, const path& internal, const std::string& digest) {
  // The digest is taken from the caller and only the time is read, so the file must be fully
  // written by now.
  const std::optional<std::int64_t> stamp = stampOf(file);
  if (!stamp)
    return false;
  store(internal.generic_string(), {digest, *stamp});
  ++recorded;
  return true;
}

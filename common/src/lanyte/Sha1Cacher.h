#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/lanyte/PathLess.h"

// The SHA-1 digests of the files of one installation, kept in a cache file beside it and trusted
// while a file's last-write time is exactly the recorded one, so that verifying an unchanged
// installation reads no file contents.
//
// Short-lived: construction reads the cache file, destruction writes it back. Made on one
// thread and destroyed on one thread (possibly another, once the making is seen to be done);
// get and put may be called from any number of threads in between. The
// filesystem is not owned and must outlive the cacher.
//
// The file holds one line per entry, in pathLess order of the keys, each ended by a line feed:
//   <key in generic form> " /#// " <sha1> " " <last-write time in 100-ns ticks since 1970>
// A file that fails to parse is dropped whole (a cache, not a state file) and rebuilt, so a key
// whose line could not be read back (one holding a line feed) is never stored: such a file is
// hashed on every get, and the rest of the cache stays. The file is read from one descriptor
// and written through file_replacement, and only when its text would change: an entry changed,
// or the file was not in the form written (unordered, another spelling). A missing file stands
// for an empty cache: a cacher that records nothing (the inspection of an empty folder) writes
// no file.
class Sha1Cacher {
 public:
  struct Entry {
    std::string sha1;
    std::int64_t lastWriteTime = 0;  // 100-ns ticks since 1970 UTC, a multiple of 10
  };

  // Reads `cacheFile`; a missing or unreadable file leaves the cache empty (the latter logged).
  Sha1Cacher(varnok::filesystem::base_filesystem& fs, varnok::filesystem::path cacheFile);
  Sha1Cacher(const Sha1Cacher&) = delete;
  Sha1Cacher& operator=(const Sha1Cacher&) = delete;
  // Logs one Info line summing up the lookups, when there were any:
  //   "SHA1 cacher <cache file>: <n> lookups, <n> from the cache, <n> hashed, <n> without a digest"
  // and one of the digests put, when any was:
  //   "SHA1 cacher <cache file>: <n> digests recorded"
  // then writes the cache file once more (save). No lookup and no put logs a line of its own.
  ~Sha1Cacher();

  // The digest of `file` (absolute), cached under `internal` (its path inside the
  // installation): the cached one while the last-write time is unchanged, else computed (without
  // holding the lock) and cached. Nothing when the time or the content cannot be read.
  [[nodiscard]] std::optional<std::string> get(const varnok::filesystem::path& file,
                                               const varnok::filesystem::path& internal);
  // The same with the file's last-write time (lastWriteTicks form) already read by the caller,
  // for a walk that has the status of every entry, and `internal` as its generic text.
  [[nodiscard]] std::optional<std::string> get(const varnok::filesystem::path& file,
                                               const std::string& internal,
                                               std::int64_t lastWriteTime);

  // The digest cached for the generic text `internal` when it was recorded at exactly
  // `lastWriteTime` (counted as a lookup served from the cache), nothing otherwise (not
  // counted): no file is read. For a walk that looks up every file at once and hands only the
  // misses to get.
  [[nodiscard]] std::optional<std::string> getCached(std::string_view internal,
                                                     std::int64_t lastWriteTime);

  // getCached of many files at once, under one lock: the digest of each query, in their order.
  struct Query {
    std::string_view internal;
    std::int64_t lastWriteTime = 0;
  };
  [[nodiscard]] std::vector<std::optional<std::string>> getCached(const std::vector<Query>& queries);

  // Records `digest` for the file the caller has just written, stamped with its current
  // last-write time; false (and nothing recorded) when that time cannot be read. A key that
  // cannot be stored is not recorded either.
  bool put(const varnok::filesystem::path& file, const varnok::filesystem::path& internal,
           const std::string& digest);

  // Writes the cache file now through file_replacement, unless it already holds exactly these
  // entries; failures are logged and the entries stay.
  void save();

  // The last-write time as the cache records it: 100-ns ticks at microsecond precision.
  static std::int64_t lastWriteTicks(varnok::filesystem::base_filesystem& fs,
                                     const varnok::filesystem::path& file, std::error_code& ec);
  static std::int64_t ticksOf(std::chrono::system_clock::time_point time);

 private:
  // Keys are generic texts, looked up without making a string.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>()(key);
    }
  };
  using Entries = std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>>;

  void load();
  // The last-write time of `file`, logging a failure.
  std::optional<std::int64_t> stampOf(const varnok::filesystem::path& file);
  std::optional<std::string> lookUp(const varnok::filesystem::path& file,
                                    const std::string& internal, std::int64_t stamp);
  void store(const std::string& internal, Entry entry);
  std::optional<std::string> cachedDigest(std::string_view internal, std::int64_t stamp);
  // The digest recorded for `internal` at exactly `stamp`, or null; the caller holds the mutex.
  const std::string* cachedLocked(std::string_view internal, std::int64_t stamp) const;

  varnok::filesystem::base_filesystem& fs;  // Not owned.
  varnok::filesystem::path cacheFile;
  std::mutex mutex;
  Entries entries;  // Guarded by mutex; written in genericPathLess order of the keys.
  // Whether the file holds exactly what save would write, as far as this cacher knows.
  bool fileCurrent = false;  // Guarded by mutex.
  // For the summary line.
  std::atomic<std::size_t> served{0};   // from the cache
  std::atomic<std::size_t> hashed{0};   // read and hashed
  std::atomic<std::size_t> missing{0};  // without a digest
  std::atomic<std::size_t> recorded{0};  // put
};

#include "common/src/lanyte/InstallationInspector.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/src/lanyte/Sha1Cacher.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/threading/Executer.h"

namespace lanyte {

namespace {

using varnok::filesystem::file_status;
using varnok::filesystem::file_type;
using varnok::filesystem::path;

constexpr int kHashWorkers = 8;
// The walk hands the files it finds to the pool in batches, which look them up in the cache
// and make their paths there: the walking thread only reads the directories.
constexpr std::size_t kLookupFiles = 512;
// Files the cache does not know are hashed on the pool, small ones in batches (handing every file
// to the pool on its own would cost more than hashing it); a big file is a task of its own, and
// the biggest go first: a digest is one thread's work, so a big file started last would keep
// the inspection waiting on one thread after the others ran out of work.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 1 << 20;
// What the filesystem reports when it cannot tell the permission bits.
constexpr std::uint32_t kUnknownPermissions = 0xFFFF;

// The cache file is read on the pool while the walk starts, and the lookups come before any
// hashing (lower priorities run first while tasks wait).
constexpr std::int64_t kCacheLoadPriority = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLookupPriority = kCacheLoadPriority + 1;

bool isExecutable(const file_status& status) {
  return status.permissions != kUnknownPermissions && (status.permissions & S_IXUSR) != 0;
}

// A regular file the walk found.
struct SeenFile {
  std::string relative;  // generic text
  std::uint32_t directory = 0;  // the walk's number of the directory that holds it
  std::uint32_t nameStart = 0;  // where its name starts in `relative`
  bool executable = false;
  std::uint32_t size = 0;  // low 32 bits of bigger sizes
  std::int64_t lastWriteTime = 0;  // as the hash cache records it

  std::string_view name() const { return std::string_view(relative).substr(nameStart); }
};

// A file of the release, its place in the walk kept for ordering.
struct FoundFile {
  std::uint32_t directory = 0;
  std::string name;
  PathText inRelease;
  file_entry entry;
};

FoundFile found(const SeenFile& file, std::string digest) {
  return {file.directory, std::string(file.name()), PathText::fromGenericText(file.relative),
          file_entry{std::move(digest), file.executable, file.size}};
}

// The first eight bytes of a name (zeros after a shorter one, a byte no name holds), so that
// comparing two heads as numbers orders the names as comparing their bytes would, up to there.
std::uint64_t headOf(std::string_view name) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < sizeof head; ++i)
    head = head << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  return head;
}

struct HashJob {
  SeenFile file;
  path absolute;
};

// What a lookup batch gives: the files the cache knew, and the hashing of the others.
struct Looked {
  std::vector<FoundFile> files;
  std::vector<std::future<std::vector<FoundFile>>> hashes;
};

class Inspector {
 public:
  Inspector(varnok::filesystem::base_filesystem& fs, const path& installDir, const path& cacheFile,
            std::error_code& error)
      : fs_(fs), installDir_(installDir), cacheFile_(cacheFile), error_(error) {}

  release inspect() {
    error_.clear();
    cacheLoaded_ = pool_.submit([this] { cache_.emplace(fs_, cacheFile_); }, kCacheLoadPriority)
                       .share();
    if (!installDirectoryFound()) {
      result_.valid = false;
    } else {
      result_.directories.insert(PathText());
      walk();
    }
    submitLookup();
    // An exception of the cache's load goes on from here.
    cacheLoaded_.get();
    if (error_) {
      QUILL_LOG(Error) << "Failed to iterate over the " << installDir_
                       << " directory: " << error_.message();
      result_.valid = false;
    }
    std::vector<FoundFile> files;
    for (auto& pending : lookups_) {
      Looked looked = pending.get();
      std::move(looked.files.begin(), looked.files.end(), std::back_inserter(files));
      for (auto& hashing : looked.hashes) {
        std::vector<FoundFile> hashed = hashing.get();
        std::move(hashed.begin(), hashed.end(), std::back_inserter(files));
      }
    }
    // The cache is written back (when it changed) and let go on the pool while the files are
    // put in order here.
    std::future<void> cacheGone = pool_.submit([this] { cache_.reset(); }, kCacheLoadPriority);
    fillFiles(files);
    cacheGone.get();
    return std::move(result_);
  }

 private:
  // A link at the install directory's own name is followed (the walk opens it), and only there:
  // recorded as a link, the plan would delete it and make an empty directory in its place.
  bool installDirectoryFound() {
    const file_status status = fs_.status(installDir_, error_);
    if (!error_ && status.type == file_type::not_found)
      error_ = std::error_code(ENOENT, std::generic_category());
    if (error_) {
      QUILL_LOG(Error) << "status failed with path " << installDir_
                       << " error: " << error_.message();
      return false;
    }
    if (status.type != file_type::directory) {
      error_ = std::error_code(ENOTDIR, std::generic_category());
      QUILL_LOG(Error) << "The install directory " << installDir_ << " is not a directory";
      return false;
    }
    return true;
  }

  // Where an entry is: the number of its directory and where its name starts in its text.
  struct Place {
    std::uint32_t directory = 0;
    std::uint32_t nameStart = 0;
  };

  // Depth first, each directory listed relative to its open parent: one status call per entry,
  // and each entry's path inside the installation is one text built from its directory's, no
  // path made per file. A directory is entered only as a directory (never through a link).
  void walk() {
    struct Level {
      std::unique_ptr<varnok::filesystem::base_directory> listing;
      std::string prefix;  // the directory's generic text with a trailing "/", or nothing
      std::uint32_t number = 0;
    };
    std::vector<Level> levels;
    levels.push_back({fs_.open_directory(installDir_, error_), std::string(), 0});
    directories_.push_back({&*result_.directories.begin(), 0});
    std::string name;
    file_status status;
    while (!error_ && !levels.empty()) {
      Level& level = levels.back();
      if (!level.listing->next_with_status(error_, name, status)) {
        if (!error_)
          levels.pop_back();
        continue;
      }
      std::string relative = level.prefix + name;
      const Place place{level.number, static_cast<std::uint32_t>(level.prefix.size())};
      if (!error_ && status.type == file_type::none)
        status = fs_.symlink_status(installDir_ / relative, error_);
      if (error_)
        break;
      if (status.type != file_type::directory) {
        if (!visit(std::move(relative), place, status)) {
          result_.valid = false;
          return;
        }
        continue;
      }
      if (!visit(relative, place, status)) {
        result_.valid = false;
        return;
      }
      const auto number = static_cast<std::uint32_t>(directories_.size() - 1);
      std::unique_ptr<varnok::filesystem::base_directory> below =
          level.listing->open_subdirectory(name, error_);
      if (!below && error_ == std::errc::not_supported)
        below = fs_.open_directory(installDir_ / relative, error_);
      if (!error_)
        levels.push_back({std::move(below), std::move(relative) + "/", number});
    }
    if (error_) {
      QUILL_LOG(Error) << "Error while iterating:" << error_.message();
      result_.valid = false;
    }
  }

  // `status` is the walk's, read once for the entry.
  bool visit(std::string relative, Place place, const file_status& status) {
    if (status.type == file_type::not_found) {
      error_ = std::error_code(ENOENT, std::generic_category());
      QUILL_LOG(Error) << installDir_ / relative << " went during the inspection";
      return false;
    }
    switch (status.type) {
      case file_type::directory: {
        const auto added = result_.directories.insert(PathText::fromGenericText(relative)).first;
        directories_.push_back({&*added, directories_[place.directory].depth + 1});
        return true;
      }
      case file_type::regular:
        seen_.push_back({std::move(relative), place.directory, place.nameStart,
                         isExecutable(status), static_cast<std::uint32_t>(status.size),
                         Sha1Cacher::ticksOf(status.last_write)});
        if (seen_.size() >= kLookupFiles)
          submitLookup();
        return true;
      case file_type::symlink: {
        const path absolute = installDir_ / relative;
        path target = fs_.read_symlink(absolute, error_);
        if (error_) {
          QUILL_LOG(Error) << "read_symlink failed with path " << absolute
                           << " error: " << error_.message();
          return false;
        }
        result_.links[PathText::fromGenericText(std::move(relative))] = target;
        return true;
      }
      default:
        QUILL_LOG(Error) << installDir_ / relative << " is something we can't handle yet\n";
        return false;
    }
  }

  // The files seen since the last batch, looked up on the pool once the cache is read. A cached
  // digest is taken there; the other files go on to be hashed.
  void submitLookup() {
    if (seen_.empty())
      return;
    lookups_.push_back(pool_.submit(
        [this, loaded = cacheLoaded_, files = std::move(seen_)]() mutable {
          loaded.get();
          std::vector<Sha1Cacher::Query> queries;
          queries.reserve(files.size());
          for (const SeenFile& file : files)
            queries.push_back({file.relative, file.lastWriteTime});
          std::vector<std::optional<std::string>> digests = cache_->getCached(queries);
          Looked looked;
          looked.files.reserve(files.size());
          HashBatches batches;
          for (std::size_t i = 0; i < files.size(); ++i) {
            if (digests[i]) {
              looked.files.push_back(found(files[i], std::move(*digests[i])));
            } else {
              path absolute = installDir_ / files[i].relative;
              batches.add({std::move(files[i]), std::move(absolute)}, *this, looked.hashes);
            }
          }
          batches.submit(*this, looked.hashes);
          return looked;
        },
        kLookupPriority));
    seen_.clear();
  }

  // The files of one lookup that the cache did not know, gathered for hashing.
  class HashBatches {
   public:
    void add(HashJob job, Inspector& inspector,
             std::vector<std::future<std::vector<FoundFile>>>& hashes) {
      if (job.file.size >= kBatchBytes) {
        const std::int64_t priority = -static_cast<std::int64_t>(job.file.size);
        hashes.push_back(inspector.hashOnThePool({std::move(job)}, priority));
        return;
      }
      bytes_ += job.file.size;
      jobs_.push_back(std::move(job));
      if (jobs_.size() >= kBatchFiles || bytes_ >= kBatchBytes)
        submit(inspector, hashes);
    }
    void submit(Inspector& inspector, std::vector<std::future<std::vector<FoundFile>>>& hashes) {
      if (jobs_.empty())
        return;
      hashes.push_back(inspector.hashOnThePool(std::move(jobs_), static_cast<std::int64_t>(bytes_)));
      jobs_.clear();
      bytes_ = 0;
    }

   private:
    std::vector<HashJob> jobs_;
    std::uint64_t bytes_ = 0;
  };

  std::future<std::vector<FoundFile>> hashOnThePool(std::vector<HashJob> jobs,
                                                    std::int64_t priority) {
    return pool_.submit(
        [this, jobs = std::move(jobs)]() mutable {
          std::vector<FoundFile> hashed;
          hashed.reserve(jobs.size());
          for (HashJob& job : jobs)
            hashed.push_back(hash(std::move(job)));
          return hashed;
        },
        priority);
  }

  FoundFile hash(HashJob job) {
    const SeenFile& file = job.file;
    std::optional<std::string> digest = cache_->get(job.absolute, file.relative, file.lastWriteTime);
    if (!digest)
      QUILL_LOG(Error) << "couldn't get file hash for " << job.absolute;
    return found(file, std::move(digest).value_or(std::string()));
  }

  // The files in the map's order, each put at its end: inserting them in the walk's order would
  // compare every new path with a dozen others. That order (fewer components first, then the
  // name, then the directory in that same order) is told from what the walk knows of each file.
  void fillFiles(std::vector<FoundFile>& files) {
    std::vector<std::uint32_t> byRank(directories_.size());
    for (std::uint32_t i = 0; i < byRank.size(); ++i)
      byRank[i] = i;
    std::sort(byRank.begin(), byRank.end(), [this](std::uint32_t a, std::uint32_t b) {
      return PathLess()(*directories_[a].inRelease, *directories_[b].inRelease);
    });
    std::vector<std::uint32_t> rank(directories_.size());
    for (std::uint32_t i = 0; i < byRank.size(); ++i)
      rank[byRank[i]] = i;
    struct Key {
      std::uint32_t depth;
      std::uint64_t head;  // the name's first bytes, compared as one number
      std::string_view name;
      std::uint32_t rank;
      FoundFile* file;
    };
    std::vector<Key> keys;
    keys.reserve(files.size());
    for (FoundFile& file : files) {
      keys.push_back({directories_[file.directory].depth, headOf(file.name), file.name,
                      rank[file.directory], &file});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      if (a.depth != b.depth)
        return a.depth < b.depth;
      if (a.head != b.head)
        return a.head < b.head;
      return std::tie(a.name, a.rank) < std::tie(b.name, b.rank);
    });
    for (const Key& key : keys) {
      result_.files.emplace_hint(result_.files.end(), std::move(key.file->inRelease),
                                 std::move(key.file->entry));
    }
  }

  varnok::filesystem::base_filesystem& fs_;
  const path& installDir_;
  const path& cacheFile_;
  // Made by the first task of the pool; written back and let go by the last one.
  std::optional<Sha1Cacher> cache_;
  std::shared_future<void> cacheLoaded_;  // cache_ is there once it is ready; a copy per task
  std::error_code& error_;
  release result_;
  // Every directory in the walk's order (the install directory first): its path in the
  // release, and how many components that has.
  struct WalkedDirectory {
    const PathText* inRelease;
    std::uint32_t depth;
  };
  std::vector<WalkedDirectory> directories_;
  std::vector<SeenFile> seen_;  // files not yet handed to a lookup
  std::vector<std::future<Looked>> lookups_;
  // Declared last: destroyed (its workers joined) before the cache it hashes through.
  threadpool::Executer pool_{"sha1_worker", kHashWorkers};
};

}  // namespace

release inspectInstallation(varnok::filesystem::base_filesystem& fs, const path& installDir,
                            const path& cacheFile, std::error_code& error) {
  return Inspector(fs, installDir, cacheFile, error).inspect();
}

}  // namespace lanyte

#include "common/src/lanyte/InstallationInspector.h"

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/src/filesystem/recursive_directory_iterator.h"
#include "common/src/lanyte/Sha1Cacher.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/threading/Executer.h"

namespace lanyte {

namespace {

using varnok::filesystem::file_status;
using varnok::filesystem::file_type;
using varnok::filesystem::path;

constexpr int kHashWorkers = 8;
// Files the cache does not know are hashed on the pool, small ones in batches (handing every file
// to the pool on its own would cost more than hashing it); a big file is a task of its own, and
// the biggest go first: a digest is one thread's work, so a big file started last would keep
// the inspection waiting on one thread after the others ran out of work.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 1 << 20;
// What the filesystem reports when it cannot tell the permission bits.
constexpr std::uint32_t kUnknownPermissions = 0xFFFF;

bool isExecutable(const file_status& status) {
  return status.permissions != kUnknownPermissions && (status.permissions & S_IXUSR) != 0;
}

using HashResult = std::pair<path, file_entry>;

// A regular file the walk found.
struct SeenFile {
  std::string relative;  // generic text
  bool executable = false;
  std::uint32_t size = 0;  // low 32 bits of bigger sizes
  std::int64_t lastWriteTime = 0;  // as the hash cache records it
};

struct HashJob {
  SeenFile file;
  path absolute;
};

// The cache file is read on the pool while the walk starts, before any hashing.
constexpr std::int64_t kCacheLoadPriority = std::numeric_limits<std::int64_t>::min();

class Inspector {
 public:
  Inspector(varnok::filesystem::base_filesystem& fs, const path& installDir, const path& cacheFile,
            std::error_code& error)
      : fs_(fs), installDir_(installDir), cacheFile_(cacheFile), error_(error) {}

  release inspect() {
    error_.clear();
    cacheLoaded_ = pool_.submit(
        [this] {
          cache_.emplace(fs_, cacheFile_);
          cacheReady_ = true;
        },
        kCacheLoadPriority);
    if (!installDirectoryFound()) {
      result_.valid = false;
    } else {
      result_.directories.insert(path());
      walk();
    }
    if (!cacheTaken_)
      takeCache();
    submitBatch();
    if (error_) {
      QUILL_LOG(Error) << "Failed to iterate over the " << installDir_
                       << " directory: " << error_.message();
      result_.valid = false;
    }
    for (auto& pending : hashes_) {
      for (HashResult& hashed : pending.get())
        result_.files[std::move(hashed.first)] = std::move(hashed.second);
    }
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

  void walk() {
    const std::size_t depth = installDir_.components().size();
    for (varnok::filesystem::recursive_directory_iterator it(fs_, installDir_, error_);;
         ++it) {
      if (error_) {
        QUILL_LOG(Error) << "Error while iterating:" << error_.message();
        result_.valid = false;
        return;
      }
      if (it.at_end())
        return;
      const auto& components = it->path.components();
      std::string relativeText;
      for (std::size_t i = depth; i < components.size(); ++i)
        relativeText.append(i == depth ? "" : "/").append(components[i]);
      if (!visit(std::move(relativeText), it->path, it->status)) {
        result_.valid = false;
        return;
      }
    }
  }

  // `status` is the walk's, read once for the entry.
  bool visit(std::string relative, const path& absolute, const file_status& status) {
    if (status.type == file_type::not_found) {
      error_ = std::error_code(ENOENT, std::generic_category());
      QUILL_LOG(Error) << absolute << " went during the inspection";
      return false;
    }
    switch (status.type) {
      case file_type::directory:
        result_.directories.insert(path::from_generic_string(relative));
        return true;
      case file_type::regular: {
        SeenFile file{std::move(relative), isExecutable(status),
                      static_cast<std::uint32_t>(status.size),
                      Sha1Cacher::ticksOf(status.last_write)};
        if (cacheLoaded()) {
          lookUp(std::move(file));
        } else {
          waiting_.push_back(std::move(file));
        }
        return true;
      }
      case file_type::symlink: {
        path target = fs_.read_symlink(absolute, error_);
        if (error_) {
          QUILL_LOG(Error) << "read_symlink failed with path " << absolute
                           << " error: " << error_.message();
          return false;
        }
        result_.links[path::from_generic_string(relative)] = std::move(target);
        return true;
      }
      default:
        QUILL_LOG(Error) << absolute << " is something we can't handle yet\n";
        return false;
    }
  }

  // Whether the cache is there, taking it (and looking up the files that waited) when it has
  // just been read.
  bool cacheLoaded() {
    if (cacheTaken_)
      return true;
    if (!cacheReady_)  // asking the future would cost a system call per file
      return false;
    takeCache();
    return true;
  }

  // Waits for the cache (an exception of its load goes on from here), then looks up the files
  // that waited.
  void takeCache() {
    cacheLoaded_.get();
    cacheTaken_ = true;
    for (SeenFile& file : waiting_)
      lookUp(std::move(file));
    waiting_.clear();
  }

  // A cached digest is taken here: handing it to the pool would cost more than the lookup.
  void lookUp(SeenFile file) {
    if (std::optional<std::string> digest = cache_->getCached(file.relative, file.lastWriteTime)) {
      result_.files.insert_or_assign(path::from_generic_string(file.relative),
                                     file_entry{std::move(*digest), file.executable, file.size});
      return;
    }
    path absolute = installDir_ / file.relative;
    submitHash({std::move(file), std::move(absolute)});
  }

  void submitHash(HashJob job) {
    if (job.file.size >= kBatchBytes) {
      const std::int64_t priority = -static_cast<std::int64_t>(job.file.size);
      submit({std::move(job)}, priority);
      return;
    }
    batchBytes_ += job.file.size;
    batch_.push_back(std::move(job));
    if (batch_.size() >= kBatchFiles || batchBytes_ >= kBatchBytes)
      submitBatch();
  }

  void submitBatch() {
    if (batch_.empty())
      return;
    submit(std::move(batch_), static_cast<std::int64_t>(batchBytes_));
    batch_.clear();
    batchBytes_ = 0;
  }

  // Lower priorities run first while tasks wait.
  void submit(std::vector<HashJob> jobs, std::int64_t priority) {
    hashes_.push_back(pool_.submit(
        [this, jobs = std::move(jobs)]() mutable {
          std::vector<HashResult> hashed;
          hashed.reserve(jobs.size());
          for (HashJob& job : jobs)
            hashed.push_back(hash(std::move(job)));
          return hashed;
        },
        priority));
  }

  HashResult hash(HashJob job) {
    SeenFile& file = job.file;
    std::optional<std::string> digest = cache_->get(job.absolute, file.relative, file.lastWriteTime);
    if (!digest)
      QUILL_LOG(Error) << "couldn't get file hash for " << job.absolute;
    return {path::from_generic_string(file.relative),
            {std::move(digest).value_or(std::string()), file.executable, file.size}};
  }

  varnok::filesystem::base_filesystem& fs_;
  const path& installDir_;
  const path& cacheFile_;
  // Made by the first task of the pool; written back when the inspector goes.
  std::optional<Sha1Cacher> cache_;
  std::future<void> cacheLoaded_;
  std::atomic<bool> cacheReady_{false};  // set by the load once cache_ is there
  bool cacheTaken_ = false;              // cacheLoaded_ was taken: cache_ is there
  std::vector<SeenFile> waiting_;  // files the walk found before the cache was there
  std::error_code& error_;
  release result_;
  std::vector<HashJob> batch_;  // files waiting to be handed to the pool
  std::uint64_t batchBytes_ = 0;
  std::vector<std::future<std::vector<HashResult>>> hashes_;
  // Declared last: destroyed (its workers joined) before the cache it hashes through.
  threadpool::Executer pool_{"sha1_worker", kHashWorkers};
};

}  // namespace

release inspectInstallation(varnok::filesystem::base_filesystem& fs, const path& installDir,
                            const path& cacheFile, std::error_code& error) {
  return Inspector(fs, installDir, cacheFile, error).inspect();
}

}  // namespace lanyte

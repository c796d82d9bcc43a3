#include "common/src/lanyte/InstallationInspector.h"

#include <sys/stat.h>

#include <future>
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
// to the pool on its own would cost more than hashing it); a big file is a task of its own.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 1 << 20;
// What the filesystem reports when it cannot tell the permission bits.
constexpr std::uint32_t kUnknownPermissions = 0xFFFF;

bool isExecutable(const file_status& status) {
  return status.permissions != kUnknownPermissions && (status.permissions & S_IXUSR) != 0;
}

using HashResult = std::pair<path, file_entry>;

struct HashJob {
  path relative;
  path absolute;
  bool executable = false;
  std::uint32_t size = 0;  // low 32 bits of bigger sizes
  std::int64_t lastWriteTime = 0;  // as the hash cache records it
};

class Inspector {
 public:
  Inspector(varnok::filesystem::base_filesystem& fs, const path& installDir, const path& cacheFile,
            std::error_code& error)
      : fs_(fs), installDir_(installDir), cache_(fs, cacheFile), error_(error) {}

  release inspect() {
    error_.clear();
    if (!installDirectoryFound()) {
      result_.valid = false;
    } else {
      result_.directories.insert(path());
      walk();
    }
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
      if (!visit(path::from_generic_string(relativeText), it->path, it->status)) {
        result_.valid = false;
        return;
      }
    }
  }

  // `status` is the walk's, read once for the entry.
  bool visit(path relative, const path& absolute, const file_status& status) {
    if (status.type == file_type::not_found) {
      error_ = std::error_code(ENOENT, std::generic_category());
      QUILL_LOG(Error) << absolute << " went during the inspection";
      return false;
    }
    switch (status.type) {
      case file_type::directory:
        result_.directories.insert(std::move(relative));
        return true;
      case file_type::regular: {
        const bool executable = isExecutable(status);
        const auto size = static_cast<std::uint32_t>(status.size);
        const std::int64_t stamp = Sha1Cacher::ticksOf(status.last_write);
        // A cached digest is taken here: handing it to the pool would cost more than the lookup.
        if (std::optional<std::string> digest = cache_.getCached(absolute, relative, stamp)) {
          result_.files.insert_or_assign(std::move(relative),
                                         file_entry{std::move(*digest), executable, size});
        } else {
          submitHash({std::move(relative), absolute, executable, size, stamp});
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
        result_.links[std::move(relative)] = std::move(target);
        return true;
      }
      default:
        QUILL_LOG(Error) << absolute << " is something we can't handle yet\n";
        return false;
    }
  }

  void submitHash(HashJob job) {
    if (job.size >= kBatchBytes) {
      const std::int64_t priority = job.size;
      submit({std::move(job)}, priority);
      return;
    }
    batchBytes_ += job.size;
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

  // Smaller work runs first while tasks wait.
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
    std::optional<std::string> digest = cache_.get(job.absolute, job.relative, job.lastWriteTime);
    if (!digest)
      QUILL_LOG(Error) << "couldn't get file hash for " << job.absolute;
    return {std::move(job.relative),
            {std::move(digest).value_or(std::string()), job.executable, job.size}};
  }

  varnok::filesystem::base_filesystem& fs_;
  const path& installDir_;
  Sha1Cacher cache_;  // written back when the inspector goes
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

// The install phase of a run (the planned file operations) and the cleanup phase.
//
// Every content is verified in staging before this phase starts, and the phase only moves it
// into place: a rename within one file system (the replace helper across file systems), so a
// path of the release holds its old content or its new one, never a part. What could still fail
// runs first (directories, the staged copies of a content that more than one path holds); the
// old release loses a file only after every new one is in place.
//
// Durability is made in two syncs of whole file systems rather than one per file and folder:
// the staged contents before the first rename (so a name that survives a power cut has its
// whole content), and the install directory's file system after the last operation, before the
// phase reports success and writes ".version".
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "common/src/filesystem/file_replacement.h"
#include "common/src/lanyte/Sha1Cacher.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/threading/Executer.h"
#include "launcher/core/lanyte/ContainmentCache.h"
#include "launcher/core/lanyte/LanyteInstaller.h"

namespace lanyte {

using model::LaunchError;
using model::LaunchErrors;
using varnok::filesystem::path;

namespace {

constexpr int kWorkers = 8;
constexpr auto kProgressPause = std::chrono::milliseconds(33);
constexpr std::size_t kRecordBatch = 64;

bool placesContent(const InstallOperation& op) {
  return op.kind == OperationKind::COPY_FILE || op.kind == OperationKind::DECOMPRESS;
}

// The execute bits of user, group and others are all set (`executable`) or all clear, as far
// as the status tells.
bool hasExecuteBits(const varnok::filesystem::file_status& status, bool executable) {
  if (status.permissions == 0xFFFF)
    return false;
  return (status.permissions & 0111) == (executable ? 0111 : 0);
}

bool deletes(const InstallOperation& op) {
  return op.kind == OperationKind::DELETE_FILE || op.kind == OperationKind::RMDIR;
}

// `p` or one of its ancestors is in `paths`.
bool atOrBelow(const path& p, const std::set<path, PathLess>& paths) {
  for (path at = p; at.has_components(); at = at.parent_path()) {
    if (paths.count(at) != 0)
      return true;
  }
  return false;
}

// The deletions that must run before the new entries because they stand where the new release
// has something of another kind (a file where a directory goes, a directory where a file goes),
// and the ones that need no run at all (a file that a placement replaces in one step).
struct DeletionOrder {
  std::set<path, PathLess> early;     // with everything below them
  std::set<path, PathLess> replaced;  // targets of placements
};

DeletionOrder orderDeletions(const std::vector<InstallOperation>& operations) {
  DeletionOrder order;
  std::set<path, PathLess> directoriesNeeded;
  for (const InstallOperation& op : operations) {
    if (!placesContent(op) && op.kind != OperationKind::MKDIR)
      continue;
    if (placesContent(op))
      order.replaced.insert(op.target);
    else
      directoriesNeeded.insert(op.target);
    for (path above = op.target.parent_path(); above.has_components(); above = above.parent_path())
      directoriesNeeded.insert(above);
  }
  for (const InstallOperation& op : operations) {
    if ((op.kind == OperationKind::DELETE_FILE && directoriesNeeded.count(op.target) != 0) ||
        (op.kind == OperationKind::RMDIR && order.replaced.count(op.target) != 0))
      order.early.insert(op.target);
  }
  return order;
}

}  // namespace

std::optional<LaunchError> LanyteInstaller::performInstallation() {
  running_ = true;
  QUILL_LOG(Debug) << "Installing";
  reportProgress(0.0, true);
  std::uint64_t total = 0;
  for (const auto& op : operations_)
    total += op.size;
  std::atomic<std::uint64_t> progress{0};
  const auto fraction = [&] {
    return total == 0 ? 1.0 : static_cast<double>(progress.load()) / static_cast<double>(total);
  };
  auto pool = std::make_unique<threadpool::Executer>("installationWorker", kWorkers);
  QUILL_LOG(Info) << "Using Sha1Cacher from thread " << callingThreadId();
  auto cache = std::make_unique<Sha1Cacher>(*fs_, baseDir_ / (installDirName_ + ".sha1"));
  std::vector<std::future<void>> records;

  // A planted link must not carry a write out of the install directory. The install
  // directory itself (the plan's empty path) is where everything else goes.
  ContainmentCache bounds(*fs_, installDir_);
  const auto outside = [&bounds](const path& target) { return !bounds.inside(target); };
  const auto failure = [this](LaunchErrors code, const path& file, const std::error_code& ec) {
    return LaunchError(code).setFile(file, *fs_).addDetails(ec);
  };
  const std::error_code escapes = std::make_error_code(std::errc::operation_not_permitted);
  // The digests of what was placed go to the cache on the pool, a batch at a time: a task per
  // file would cost this thread more than the placement.
  std::vector<std::size_t> unrecorded;
  const auto submitRecords = [this, &cache, &records, &pool, &unrecorded] {
    if (unrecorded.empty())
      return;
    records.push_back(pool->submit(
        [this, &cache, placed = std::move(unrecorded)] {
          for (const std::size_t i : placed) {
            if (running_)
              cache->put(installDir_ / operations_[i].target, operations_[i].target, operations_[i].sha1);
          }
        },
        0));
    unrecorded.clear();
  };
  const auto record = [&unrecorded, &submitRecords](std::size_t i) {
    unrecorded.push_back(i);
    if (unrecorded.size() >= kRecordBatch)
      submitRecords();
  };

  const DeletionOrder order = orderDeletions(operations_);
  const auto deletion = [&](bool early) {
    return [&order, this, early](std::size_t i) {
      return deletes(operations_[i]) && atOrBelow(operations_[i].target, order.early) == early;
    };
  };
  const auto runDeletion = [&](std::size_t i) -> std::optional<LaunchError> {
    const InstallOperation& op = operations_[i];
    const path target = installDir_ / op.target;
    std::error_code ec;
    if (op.kind == OperationKind::RMDIR) {
      QUILL_LOG(Debug) << "rmdir(" << target << ")";
      if (outside(target) || !fs_->remove_directory(target, ec))
        QUILL_LOG(Warning) << "Failed to remove directory '" << target << "'";
      bounds.changed(target);
    } else if (order.replaced.count(op.target) == 0) {  // else the placement replaced it
      QUILL_LOG(Debug) << "DeleteFile(" << target << ")";
      if (outside(target))
        return failure(LaunchErrors::CANT_DELETE_FILE, target, escapes);
      const bool removed = fs_->remove(target, ec);
      bounds.changed(target);
      if (!removed)
        return failure(LaunchErrors::CANT_DELETE_FILE, target, ec);
    }
    progress += op.size;
    return std::nullopt;
  };
  const auto makeDirectory = [&](std::size_t i) -> std::optional<LaunchError> {
    const path target = installDir_ / operations_[i].target;
    QUILL_LOG(Debug) << "mkdir(" << target << ")";
    std::error_code ec;
    if (outside(target))
      return failure(LaunchErrors::CANT_CREATE_DIRECTORY, target, escapes);
    const bool made = fs_->create_directory(target, ec);
    bounds.changed(target);
    if (!made)
      return failure(LaunchErrors::CANT_CREATE_DIRECTORY, target, ec);
    progress += operations_[i].size;
    return std::nullopt;
  };

  // Where each placement takes its content from: the staged file itself for the last path
  // that holds that content, a staged copy of it for the others (made before anything moves).
  std::map<path, std::size_t, PathLess> lastUse;
  for (std::size_t i = 0; i < operations_.size(); ++i) {
    if (placesContent(operations_[i]))
      lastUse[stagedContent(operations_[i])] = i;
  }
  std::vector<path> sources(operations_.size());
  const auto stageCopy = [&](std::size_t i) -> std::optional<LaunchError> {
    const InstallOperation& op = operations_[i];
    const path content = stagedContent(op);
    if (lastUse[content] == i) {
      sources[i] = content;
      return std::nullopt;
    }
    sources[i] = content.parent_path() / (content.filename() + "." + std::to_string(i));
    std::error_code ec;
    if (!fs_->copy_file(content, sources[i], op.executable, ec))
      return failure(LaunchErrors::CANT_COPY_FILE, sources[i], ec);
    return std::nullopt;
  };
  // The staged contents are on the disk before the first of their names is: a power cut after
  // a rename finds the whole content.
  bool stagedSynced = false;
  const auto place = [&](std::size_t i) -> std::optional<LaunchError> {
    const InstallOperation& op = operations_[i];
    const path& source = sources[i];
    const path target = installDir_ / op.target;
    QUILL_LOG(Debug) << "MoveFile(" << source << ", " << target
                     << (op.executable ? ", executable" : "") << ")";
    std::error_code ec;
    if (outside(target))
      return failure(LaunchErrors::CANT_MOVE_FILE, target, escapes);
    const varnok::filesystem::file_status staged = fs_->symlink_status(source, ec);
    if (staged.type != varnok::filesystem::file_type::regular)
      return failure(LaunchErrors::CANT_MOVE_FILE, source,
                     ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    if (!hasExecuteBits(staged, op.executable) && !fs_->set_executable(source, op.executable, ec))
      return failure(LaunchErrors::CANT_SET_PERMISSIONS, source, ec);
    if (!stagedSynced && !fs_->sync_filesystem(stagingDir_, ec))
      return failure(LaunchErrors::CANT_MOVE_FILE, source, ec);
    stagedSynced = true;
    const bool renamed = fs_->rename_unsynced(source, target, ec);
    bounds.changed(target);
    if (!renamed) {
      if (ec != std::errc::cross_device_link)
        return failure(LaunchErrors::CANT_MOVE_FILE, target, ec);
      // Another file system: the replace helper writes it beside the target and renames it.
      if (!fs_->copy_file(source, target, op.executable, ec))
        return failure(LaunchErrors::CANT_COPY_FILE, target, ec);
    }
    if (reservation_ && op.kind == OperationKind::COPY_FILE)
      reservation_->release(op.size);
    progress += op.size;
    record(i);
    return std::nullopt;
  };
  const auto setPermissions = [&](std::size_t i) -> std::optional<LaunchError> {
    const InstallOperation& op = operations_[i];
    const path target = installDir_ / op.target;
    QUILL_LOG(Debug) << "SetPermissions(" << target << ", "
                     << (op.executable ? "executable" : "not executable") << ")";
    std::error_code ec;
    if (outside(target))
      return failure(LaunchErrors::CANT_SET_PERMISSIONS, target, escapes);
    if (!fs_->set_executable(target, op.executable, ec))
      return failure(LaunchErrors::CANT_SET_PERMISSIONS, target, ec);
    progress += op.size;
    record(i);
    return std::nullopt;
  };
  const auto ofKind = [this](OperationKind kind) {
    return [this, kind](std::size_t i) { return operations_[i].kind == kind; };
  };
  const auto placing = [this](std::size_t i) { return placesContent(operations_[i]); };

  // The steps in their order, each over the operations it takes, in the plan's order.
  struct Step {
    std::function<bool(std::size_t)> takes;
    std::function<std::optional<LaunchError>(std::size_t)> run;
  };
  const Step steps[] = {
      {deletion(true), runDeletion},
      {ofKind(OperationKind::MKDIR), makeDirectory},
      {placing, stageCopy},
      {placing, place},
      {ofKind(OperationKind::SET_PERMISSIONS), setPermissions},
      {deletion(false), runDeletion},
  };
  std::optional<LaunchError> error;
  for (const Step& step : steps) {
    for (std::size_t i = 0; i < operations_.size() && running_ && !error; ++i) {
      if (!step.takes(i))
        continue;
      error = step.run(i);
      reportProgress(fraction(), false);
    }
    if (error || !running_)
      break;
  }
  submitRecords();
  // Every name, mode and removal of the phase on the disk at once, before success is told.
  std::error_code unsynced;
  if (!error && running_ && !fs_->sync_filesystem(installDir_, unsynced))
    error = failure(LaunchErrors::CANT_WRITE_FILE, installDir_, unsynced);

  auto lastReport = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < records.size();) {
    if (records[i].wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      ++i;
      continue;
    }
    std::this_thread::sleep_until(lastReport + kProgressPause);
    lastReport = std::chrono::steady_clock::now();
    reportProgress(fraction(), false);
    i = 0;
  }
  // What was placed is recorded, also when a later step failed: the next run need not hash it.
  cache->save();
  QUILL_LOG(Info) << "Finished using Sha1Cacher from thread " << callingThreadId();
  reservation_.reset();
  if (!error && running_) {
    // Never through a link at its name: the replace helper puts a file of its own there.
    const varnok::filesystem::WriteResult written = varnok::filesystem::replace_file(
        *fs_, baseDir_ / ".version", versionText_, varnok::filesystem::creation_mode::standard);
    if (!written.ok()) {
      QUILL_LOG(Error) << "Failed to write .version file: " << written.error.message();
      QUILL_REPORT(Error) << "Failed to write version file";
    }
    reportProgress(1.0, true);
    running_ = false;
  }
  cache.reset();
  pool.reset();
  return error;
}

void LanyteInstaller::cleanup() {
  QUILL_LOG(Info) << "Removing staging directory " << stagingDir_;
  std::error_code ec;
  if (!fs_->remove_all(stagingDir_, ec)) {
    QUILL_LOG(Error) << "Something went wrong when removing staging directory: " << ec.message();
    QUILL_REPORT(Error) << "Failed to remove staging dir";
  }
}

}  // namespace lanyte

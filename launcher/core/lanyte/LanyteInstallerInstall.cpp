// The install phase of a run (the planned file operations) and the cleanup phase.
#include <future>
#include <thread>

#include "common/src/lanyte/Sha1Cacher.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/threading/Executer.h"
#include "launcher/core/lanyte/LanyteInstaller.h"
#include "launcher/core/lanyte/LzmaFile.h"
#include "launcher/core/utils/CoreFileUtils.h"

namespace lanyte {

using model::LaunchError;
using model::LaunchErrors;
using varnok::filesystem::path;

namespace {

constexpr int kWorkers = 8;
constexpr auto kProgressPause = std::chrono::milliseconds(33);

}  // namespace

std::optional<LaunchError> LanyteInstaller::performInstallation() {
  running_ = true;
  QUILL_LOG(Debug) << "Installing";
  reportProgress(0.0, true);
  std::uint64_t total = 0;
  for (const auto& op : operations_) {
    if (op)
      total += op->size;
  }
  std::atomic<std::uint64_t> progress{0};
  const auto fraction = [&] {
    return total == 0 ? 1.0 : static_cast<double>(progress.load()) / static_cast<double>(total);
  };
  auto pool = std::make_unique<threadpool::Executer>("installationWorker", kWorkers);
  QUILL_LOG(Info) << "Using Sha1Cacher from thread " << callingThreadId();
  auto cache = std::make_unique<Sha1Cacher>(*fs_, baseDir_ / (installDirName_ + ".sha1"));
  std::vector<std::future<std::optional<LaunchError>>> tasks;

  // A planted link must not carry a write out of the install directory. The install
  // directory itself (the plan's empty path) is where everything else goes.
  const auto outside = [this](const path& target) {
    std::error_code ec;
    return target != installDir_ && !fs_->contains(installDir_, target.parent_path(), ec);
  };
  const auto failure = [this](LaunchErrors code, const path& file, const std::error_code& ec) {
    return LaunchError(code).setFile(file, *fs_).addDetails(ec);
  };
  const std::error_code escapes = std::make_error_code(std::errc::operation_not_permitted);
  const auto recordDigest = [this, &cache](const InstallOperation& op, const path& target) {
    return [this, &cache, op, target]() -> std::optional<LaunchError> {
      if (running_)
        cache->put(target, op.target, op.sha1);
      return std::nullopt;
    };
  };
  const auto decompress = [this, &cache, &progress, failure, outside,
                           escapes](const InstallOperation& op,
                                    const path& target) -> std::optional<LaunchError> {
    if (!running_)
      return std::nullopt;
    if (outside(target))
      return failure(LaunchErrors::CANT_DECOMPRESS, target, escapes);
    if (reservation_)
      reservation_->release(op.size);
    QUILL_LOG(Debug) << "Decompress(" << op.source << ", " << target
                     << (op.executable ? ", executable" : "") << ")";
    const DecodedFile decoded = decompressLzmaFile(*fs_, op.source, target);
    progress += decoded.bytes;
    if (decoded.bytes > op.size && reservation_)
      reservation_->release(decoded.bytes - op.size);
    std::error_code ec = decoded.error;
    // The digest decides: a cut-off stream can end without the decoder noticing.
    if (!ec && decoded.sha1 != op.sha1)
      ec = std::make_error_code(std::errc::illegal_byte_sequence);
    if (ec) {
      std::error_code ignored;
      fs_->remove(target, ignored);
      return failure(LaunchErrors::CANT_DECOMPRESS, target, ec);
    }
    if (!fs_->set_executable(target, op.executable, ec))
      return failure(LaunchErrors::CANT_SET_PERMISSIONS, target, ec);
    cache->put(target, op.target, op.sha1);
    return std::nullopt;
  };

  std::optional<LaunchError> error;
  for (const auto& entry : operations_) {
    if (!running_)
      break;
    if (!entry)
      continue;
    const InstallOperation& op = *entry;
    const path target = installDir_ / op.target;
    std::error_code ec;
    switch (op.kind) {
      case OperationKind::COPY_FILE:
        if (reservation_)
          reservation_->release(op.size);
        QUILL_LOG(Debug) << "CopyFile(" << op.source << ", " << target
                         << (op.executable ? ", executable" : "") << ")";
        if (outside(target)) {
          error = failure(LaunchErrors::CANT_COPY_FILE, target, escapes);
        } else if (!fs_->copy_file(op.source, target, op.executable, ec)) {
          error = failure(LaunchErrors::CANT_COPY_FILE, target, ec);
        } else {
          progress += op.size;
          tasks.push_back(pool->submit(recordDigest(op, target), op.size / 4));
        }
        break;
      case OperationKind::DELETE_FILE:
        QUILL_LOG(Debug) << "DeleteFile(" << target << ")";
        if (outside(target)) {
          error = failure(LaunchErrors::CANT_DELETE_FILE, target, escapes);
        } else if (!fs_->remove(target, ec)) {
          error = failure(LaunchErrors::CANT_DELETE_FILE, target, ec);
        } else {
          progress += op.size;
        }
        break;
      case OperationKind::CREATE_SYMLINK: {
        if (reservation_)
          reservation_->release(op.size);
        const path link = installDir_ / op.source;
        QUILL_LOG(Debug) << "Mklink(" << link << ", " << op.target << ")";
        error = failure(LaunchErrors::CANT_CREATE_SYMLINK, link,
                        std::make_error_code(std::errc::not_supported));
        break;
      }
      case OperationKind::MKDIR:
        if (reservation_)
          reservation_->release(op.size);
        QUILL_LOG(Debug) << "mkdir(" << target << ")";
        if (outside(target)) {
          error = failure(LaunchErrors::CANT_CREATE_DIRECTORY, target, escapes);
        } else if (!fs_->create_directory(target, ec)) {
          error = failure(LaunchErrors::CANT_CREATE_DIRECTORY, target, ec);
        } else {
          progress += op.size;
        }
        break;
      case OperationKind::RMDIR:
        QUILL_LOG(Debug) << "rmdir(" << target << ")";
        if (outside(target) || !fs_->remove_directory(target, ec))
          QUILL_LOG(Warning) << "Failed to remove directory '" << target << "'";
        progress += op.size;
        break;
      case OperationKind::SET_PERMISSIONS:
        QUILL_LOG(Debug) << "SetPermissions(" << target << ", "
                         << (op.executable ? "executable" : "not executable") << ")";
        if (outside(target)) {
          error = failure(LaunchErrors::CANT_SET_PERMISSIONS, target, escapes);
        } else if (!fs_->set_executable(target, op.executable, ec)) {
          error = failure(LaunchErrors::CANT_SET_PERMISSIONS, target, ec);
        } else {
          progress += op.size;
          tasks.push_back(pool->submit(recordDigest(op, target), 0));
        }
        break;
      case OperationKind::DECOMPRESS:
        tasks.push_back(pool->submit([decompress, op, target] { return decompress(op, target); },
                                     static_cast<std::int64_t>(op.size)));
        break;
    }
    if (error)
      break;
    reportProgress(fraction(), false);
  }

  if (error) {
    // Queued tasks are dropped, running ones finish, before what they use goes.
    pool.reset();
    reservation_.reset();
    QUILL_LOG(Info) << "Finished using Sha1Cacher from thread " << callingThreadId();
    cache.reset();
    return error;
  }
  auto lastReport = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < tasks.size();) {
    if (tasks[i].wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      ++i;
      continue;
    }
    std::this_thread::sleep_until(lastReport + kProgressPause);
    lastReport = std::chrono::steady_clock::now();
    reportProgress(fraction(), false);
    i = 0;
  }
  cache->save();
  QUILL_LOG(Info) << "Finished using Sha1Cacher from thread " << callingThreadId();
  reservation_.reset();
  for (auto& task : tasks) {
    std::optional<LaunchError> result = task.get();
    if (result && !error)
      error = std::move(result);
  }
  if (!error && running_) {
    if (const std::error_code written = varnok::filesystem::writeWholeFile(*fs_, baseDir_ / ".version", versionText_)) {
      QUILL_LOG(Error) << "Failed to write .version file: " << written.message();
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

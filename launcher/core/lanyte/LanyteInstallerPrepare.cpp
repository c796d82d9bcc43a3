// The prepare phase of a run: directories, inspection, the plan and its disk space.
#include <climits>
#include <thread>
#include <utility>

#include "common/src/lanyte/InstallationInspector.h"
#include "common/src/logging/LogStatements.h"
#include "launcher/core/lanyte/LanyteInstaller.h"

namespace lanyte {

using model::LaunchError;
using model::LaunchErrors;

// Returns nothing both when a plan is ready and when an earlier plan still has downloads to
// finish. The plan goes into the members only after every check has passed, so a refused one
// leaves no new downloads or operations behind.
std::optional<LaunchError> LanyteInstaller::prepare() {
  QUILL_LOG(Debug) << "Preparing work";
  std::error_code ec;
  for (const varnok::filesystem::path* directory : {&installDir_, &stagingDir_}) {
    if (!fs_->create_directories(*directory, ec)) {
      cancel();
      return LaunchError(LaunchErrors::CANT_CREATE_DIRECTORY).setFile(*directory, *fs_).addDetails(ec);
    }
  }
  // A directory that already exists may still refuse writes, so both are probed before the
  // inspection and the planning start.
  for (const varnok::filesystem::path* directory : {&installDir_, &stagingDir_}) {
    if (!fs_->is_writable(*directory, ec)) {
      return LaunchError(LaunchErrors::CANT_WRITE_ON_PRODUCT_DIR)
          .setFile(*directory, *fs_)
          .addDetails(ec);
    }
  }
  // Downloads left from an earlier call mean that its plan still stands, so operations_, the
  // reservation and the byte counts are kept. Planning again would append a second set of items to
  // the queue.
  if (!pendingDownloads_.empty())
    return std::nullopt;
  reportProgress(0.0, true);

  release current;
  if (fs_->exists(installDir_, ec)) {
    QUILL_LOG(Info) << "Inspecting files in " << installDir_;
    // This is the same ".sha1" file that performInstallation() saves the digests of its placed
    // files to.
    current = inspectInstallation(*fs_, installDir_, baseDir_ / (installDirName_ + ".sha1"), ec);
    if (ec) {
      return LaunchError(LaunchErrors::INTERNAL_ERROR)
          .addDetails("Something went wrong when inspecting existing installation")
          .addDetails(ec);
    }
  } else {
    stageWeights_[static_cast<std::int32_t>(InstallerPhase::Prepare)] = 0.02f;
  }

  std::optional<UpdateSolution> solution = computeUpdateSolution(stagingDir_, current, target_);
  if (!solution->valid) {
    return LaunchError(LaunchErrors::INTERNAL_ERROR)
        .addDetails("Something went wrong when determining what work to perform");
  }
  // The adjustment comes before the refusal check and the storage figures, so both see the
  // operations that will run. createUpdateSolution() keeps the same order, which lets its estimate
  // match a real run.
  adjustUpdateSolution(solution);
  if (std::optional<LaunchError> refused = refuseWhatCannotBeInstalled(solution->operations))
    return refused;
  const StorageFigures figures = computeStorageFigures(current, target_, *solution);

  // Placeholders of a run that was killed would count against this one's space check.
  const std::string placeholders = installDirName_ + ".space";
  // A reservation still held by this object has its placeholders under the same name, so leftovers
  // are cleared only when there is none.
  if (!reservation_)
    StorageReserver::removeLeftovers(*fs_, baseDir_, placeholders);
  // Figures the file system cannot give (`valid` is false) do not stop the run. Needing exactly
  // what is available passes; one byte more is refused.
  const varnok::filesystem::space_info space = fs_->space(installDir_, ec);
  if (space.valid && figures.storageRequiredForAction > space.available) {
    const std::string required = std::to_string(figures.storageRequiredForAction);
    const std::string available = std::to_string(space.available);
    return LaunchError(LaunchErrors::NOT_ENOUGH_SPACE_FOR_OPERATION)
        .addDetails("The operation requires more free disk space (" + required +
                    " B) than available (" + available + " B)")
        .addData("spaceRequired", required)
        .addData("spaceAvailable", available);
  }
  // What the reservation holds beyond the plan until its next step is given back comes out of
  // the headroom.
  static_assert(StorageReserver::kReleaseStep < StorageFigures::kHeadroomBytes);
  // The old reservation has to go first. With the assignment alone, the new one would be built
  // under the same placeholder name while the old one still existed.
  reservation_.reset();
  reservation_ = std::make_unique<StorageReserver>(fs_, baseDir_, placeholders,
                                                   figures.storageRequiredForAction);
  for (DownloadItem& item : solution->downloads)
    pendingDownloads_.push_back(std::move(item));
  operations_ = std::move(solution->operations);
  QUILL_LOG(Debug) << pendingDownloads_.size() << " downloads and " << operations_.size()
                   << " file operations";
  // The totals restart with the new plan: two downloads of 300 and 200 bytes give 0 of 500.
  completedBytes_ = 0;
  totalBytes_ = 0;
  for (const DownloadItem& item : pendingDownloads_)
    totalBytes_ += item.size;
  return std::nullopt;
}

std::optional<LaunchError> LanyteInstaller::refuseWhatCannotBeInstalled(
    const std::vector<InstallOperation>& operations) const {
  for (const InstallOperation& op : operations) {
    // performInstallation() has no step that takes this kind and would pass over it without an
    // error, so the plan is refused here, before space is reserved or anything is downloaded.
    if (op.kind == OperationKind::CREATE_SYMLINK) {
      return LaunchError(LaunchErrors::CANT_CREATE_SYMLINK)
          .setFile(installDir_ / op.source, *fs_)
          .addDetails(std::make_error_code(std::errc::not_supported));
    }
    // The limit holds for one component in bytes, not for the whole path or in characters. Where
    // NAME_MAX is 255, "data/" plus a name of 255 bytes passes and one of 256 is refused.
    const varnok::filesystem::path& written = op.target;
    for (const std::string& name : written.components()) {
      if (name.size() > NAME_MAX) {
        return LaunchError(LaunchErrors::CANT_WRITE_FILE)
            .setFile(installDir_ / written, *fs_)
            .addDetails(std::make_error_code(std::errc::filename_too_long));
      }
    }
  }
  return std::nullopt;
}

// Works out the storage figures as prepare() does, but keeps no plan and reserves nothing. An
// empty `installDir` or `cacheFile`, or a directory that does not exist, counts as an empty
// current release. An invalid solution gives default figures, not an error.
StorageFigures LanyteInstaller::createUpdateSolution(const release& target,
                                                     varnok::filesystem::base_filesystem& fs,
                                                     const varnok::filesystem::path& installDir,
                                                     const varnok::filesystem::path& cacheFile,
                                                     const varnok::filesystem::path& stagingDir) {
  release current;
  std::error_code ec;
  if (!installDir.empty() && !cacheFile.empty() && fs.exists(installDir, ec)) {
    QUILL_LOG(Info) << "Inspecting files in " << installDir;
    QUILL_LOG(Info) << "Using Sha1Cacher from thread " << callingThreadId();
    current = inspectInstallation(fs, installDir, cacheFile, ec);
    QUILL_LOG(Info) << "Finished using Sha1Cacher from thread " << callingThreadId();
  }
  std::optional<UpdateSolution> solution = computeUpdateSolution(stagingDir, current, target);
  if (!solution->valid) {
    QUILL_LOG(Warning) << "Failed to generate a valid product update solution";
    return StorageFigures{};
  }
  adjustUpdateSolution(solution);
  return computeStorageFigures(current, target, *solution);
}

}  // namespace lanyte

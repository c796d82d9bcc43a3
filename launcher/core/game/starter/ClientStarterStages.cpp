// The start's natives extraction and legacy asset folders.
#include <set>

#include "common/src/filesystem/recursive_directory_iterator.h"
#include "common/src/lanyte/UniqueTempPath.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/game/DownloadProgressContext.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/launch/AssetIndex.h"
#include "launcher/core/game/starter/ClientStarter.h"
#include "launcher/core/game/starter/NativesExtraction.h"
#include "launcher/core/game/starter/QuillmereInstance.h"

namespace quillmere_java {

// Unpacks each natives archive into a new folder for this start and stops at the first failure.
// Once reporting has started, every way out calls stopReporting, and a failure is marked on the
// progress before that call.
bool ClientStarter::ExtractNatives() {
  // With nothing to unpack, nativesDirectory_ keeps the value it had.
  if (natives_.empty()) {
    addLog(LogEntry::Level::Debug, "Nothing to extract!");
    return true;
  }
  addLog(LogEntry::Level::Debug, "Extracting " + std::to_string(natives_.size()) + " files!");
  // Extraction is shown as the last tenth of the download entry. The sum 0.7 + 0.2 is where the
  // Java runtime installation's part ends.
  auto progress = std::make_shared<ExtractProgressContext>(
      kProgressIntervalMs, controller_->getEventThread(), callbacks_, javaInstaller_ ? 0.7 + 0.2 : 0.9,
      0.1, downloadId_, static_cast<std::uint32_t>(natives_.size()));
  progress->startReporting();
  // Only the last component of the generated path is used; the folder itself goes below the work
  // directory's "bin".
  const varnok::filesystem::path name =
      uniqueTempPath(*filesystem_, varnok::filesystem::path("%%%%-%%%%-%%%%-%%%%"));
  nativesDirectory_ = controller_->getWorkDir() / "bin" / name.filename();
  std::error_code ec;
  if (!filesystem_->create_directories(nativesDirectory_, ec)) {
    progress->setFailed(true);
    reportFailure(model::LaunchError(model::LaunchErrors::CANT_CREATE_TEMP_DIR)
                      .setFile(nativesDirectory_, *filesystem_)
                      .addDetails(ec.message()));
    progress->stopReporting();
    return false;
  }
  // Registered before the first archive is unpacked, so a folder left half filled by a failure is
  // registered too.
  callbacks_->AddCleanupFolder(nativesDirectory_);
  for (const Natives& entry : natives_) {
    if (auto error = ExtractNativeLibrary(*filesystem_, instance_->LibrariesDirectory(), entry.library,
                                          nativesDirectory_)) {
      progress->setFailed(true);
      reportFailure(std::move(*error));
      // Leaves the loop rather than the method, so that reporting is still stopped; the recorded
      // failure then decides the result.
      break;
    }
    progress->commitStage();
  }
  progress->stopReporting();
  return !progress->hasFailed();
}

std::set<varnok::filesystem::path> ListExistingAssetFiles(varnok::filesystem::base_filesystem& filesystem,
                                                          const varnok::filesystem::path& directory) {
  std::set<varnok::filesystem::path> found;
  std::error_code ec;
  // A target that is missing or is itself a link gives an empty set, so files behind a linked
  // folder never become candidates for removal.
  if (filesystem.symlink_status(directory, ec).type != varnok::filesystem::file_type::directory)
    return found;
  for (varnok::filesystem::recursive_directory_iterator walk(filesystem, directory, ec); !walk.at_end();
       ++walk) {
    std::error_code entryError;
    // Links are neither followed nor taken: the sweep removes regular files only.
    if (filesystem.symlink_status(walk->path, entryError).type == varnok::filesystem::file_type::regular)
      found.insert(walk->path);
  }
  return found;
}

// An index that is both virtual and mapped to resources is treated as virtual. Only the virtual
// folder is swept of stale files; "resources" lies in the game directory, and files there that the
// index does not name are kept.
bool ClientStarter::ReconstructAssets() {
  const AssetIndex& index = *instance_->assetIndex;
  if (index.isVirtual()) {
    addLog(LogEntry::Level::Debug, "Reconstructing virtual assets!");
    CopyAssetObjects(instance_->AssetsDirectory() / "virtual" / index.getId(), true);
  } else if (index.mapToResources()) {
    addLog(LogEntry::Level::Debug, "Reconstructing resource folder!");
    CopyAssetObjects(instance_->gameDirectory / "resources", false);
  }
  return true;
}

// Lists the files present before copying and strikes out each destination; what remains is stale.
// If the folder holds a and b while the index names b and c, then b and c are copied and only a is
// removed.
bool ClientStarter::CopyAssetObjects(const varnok::filesystem::path& target, bool removeStale) {
  std::set<varnok::filesystem::path> existing = ListExistingAssetFiles(*filesystem_, target);
  const varnok::filesystem::path assets = instance_->AssetsDirectory();
  for (const auto& object : instance_->assetIndex->objects()) {
    const varnok::filesystem::path source = AssetObjectPath(*object, assets);
    std::vector<varnok::filesystem::path> destinations;
    AssetVirtualPathsUnder(*object, target, destinations);
    for (const auto& destination : destinations) {
      addLog(LogEntry::Level::Debug, "Asset " + source.string() + " to " + destination.string());
      std::error_code ec;
      filesystem_->create_directories(destination.parent_path(), ec);
      // Looking at the entry without following it also finds a link whose target is gone, so the
      // link itself is removed before the copy.
      if (filesystem_->symlink_status(destination, ec).type != varnok::filesystem::file_type::not_found)
        filesystem_->remove(destination, ec);
      filesystem_->copy_file(source, destination, false, ec);
      // The match is by path, which works because the listing and the destinations both start from
      // the same target.
      existing.erase(destination);
    }
  }
  if (removeStale) {
    for (const auto& stale : existing) {
      std::error_code ec;
      filesystem_->remove_file(stale, ec);
      addLog(LogEntry::Level::Debug, "Asset " + stale.string() + " removed.");
    }
  }
  return true;
}

}  // namespace quillmere_java

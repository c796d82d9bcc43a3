/*
 * Adds up what an update plan downloads and what it does to the disk, without touching either. The
 * downloads seed a running byte count, the operations then move it in plan order, and its highest
 * point decides how much free space is asked for. The sizes of the two releases are counted
 * separately, from their file lists.
 */
#include "launcher/core/lanyte/StorageFigures.h"

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/EnumTypeInfo.h"

namespace lanyte {

namespace {

// The cast comes before the minus, so that a removal gives a true negative number even where the
// size is unsigned. A permission change counts as 0.
std::int64_t signedSize(const InstallOperation& op) {
  switch (op.kind) {
    case OperationKind::COPY_FILE:
    case OperationKind::CREATE_SYMLINK:
    case OperationKind::MKDIR:
    case OperationKind::DECOMPRESS:
      return op.size;
    case OperationKind::DELETE_FILE:
    case OperationKind::RMDIR:
      return -static_cast<std::int64_t>(op.size);
    case OperationKind::SET_PERMISSIONS:
      break;
  }
  return 0;
}

}  // namespace

std::uint64_t releaseBytes(std::optional<release> content) {
  if (!content)
    return 0;
  std::uint64_t bytes = 4096 * (content->directories.size() + content->links.size());
  for (const auto& [file, entry] : content->files)
    bytes += entry.size;
  return bytes;
}

StorageFigures computeStorageFigures(const release& current, const release& target,
                                     const UpdateSolution& solution) {
  QUILL_LOG(Debug) << solution.downloads.size() << " downloads operations";
  std::int64_t downloads = 0;
  for (const DownloadItem& item : solution.downloads)
    downloads += item.size;
  // The order of the operations matters. Downloads of 100 and operations of +300, -50 and +20 make
  // the count 100, 400, 350, 370: the peak is 400 and the delta 270.
  std::int64_t running = downloads;
  std::int64_t peak = downloads;
  for (const InstallOperation& op : solution.operations) {
    QUILL_LOG(Debug) << "Operation: " << reflection::enumName(op.kind) << " Size: " << op.size;
    running += signedSize(op);
    peak = std::max(peak, running);
  }
  StorageFigures figures;
  figures.hasWork = !solution.downloads.empty() || !solution.operations.empty();
  figures.downloadRequiredForAction = static_cast<std::uint64_t>(downloads);
  figures.storageRequiredForAction = static_cast<std::uint64_t>(peak) + StorageFigures::kHeadroomBytes;
  figures.storageDelta = running - downloads;
  figures.storageUsedNow = releaseBytes(current);
  figures.storageUsedAfter = releaseBytes(target);
  return figures;
}

}  // namespace lanyte

#pragma once

#include <cstdint>
#include <optional>

#include "common/src/lanyte/Release.h"
#include "common/src/lanyte/UpdateSolution.h"

namespace lanyte {

// What a planned installation downloads and occupies, as the product update model shows it.
struct StorageFigures {
  static constexpr std::uint64_t kHeadroomBytes = 104'857'600;

  bool hasWork = false;  // a download or an operation is planned
  std::uint64_t downloadRequiredForAction = 0;
  // The peak of the running byte count over the operations, plus the headroom.
  std::uint64_t storageRequiredForAction = 0;
  std::uint64_t storageUsedNow = 0;
  std::uint64_t storageUsedAfter = 0;
  // The running count at the end of the operations, less the downloads.
  std::int64_t storageDelta = 0;
};

// 4096 bytes for each directory and link, plus the sizes of the files; 0 without a release.
[[nodiscard]] std::uint64_t releaseBytes(std::optional<release> content);

// The figures of `solution`, which turns `current` into `target`. Copies, links, directory
// creations and decompressions add their size; deletions and directory removals subtract it.
[[nodiscard]] StorageFigures computeStorageFigures(const release& current, const release& target,
                                                   const UpdateSolution& solution);

}  // namespace lanyte

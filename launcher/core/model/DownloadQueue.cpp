/*
 * Works on the pool by download id: the lookup uses find and so never adds an entry, while
 * updateEntry adds a missing one.
 */
#include "launcher/core/model/DownloadQueue.h"

#include "launcher/core/model/GameInstances.h"

namespace model {

std::optional<uint32_t> DownloadQueue::findGameInstanceId(const std::string& downloadId) const {
  const auto it = pool.find(downloadId);
  if (it == pool.end()) return std::nullopt;
  return it->second.gameInstanceId;
}

void DownloadQueue::updateEntry(const GameInstance* instance, DownloadState state, double progress,
                                uint64_t currentBytes, uint64_t totalBytes) {
  if (instance == nullptr || !instance->downloadId) return;
  // A new entry keeps an empty id and joins none of the lists current, queued and completed.
  DownloadQueueEntry& entry = pool[*instance->downloadId];
  entry.state = state;
  entry.progress = progress;
  entry.currentBytes = std::to_string(currentBytes);
  entry.totalBytes = std::to_string(totalBytes);
  entry.gameInstanceId = instance->id;
}

}  // namespace model

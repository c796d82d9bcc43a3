#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/reflection/ReflectedEnum.h"
#include "launcher/core/model/ModelData.h"

namespace model {

struct GameInstance;

QUILL_ENUM(DownloadState,
           Idle,
           Preparing,
           Downloading,
           Paused,
           Finalizing,
           CheckingDependencies,
           Succeeded,
           Errored,
           Cancelled);

QUILL_ENUM(DownloadIntent, Install, Update, Repair);

// One download of a product or of game files.
struct DownloadQueueEntry : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(DownloadQueueEntry);

  std::string id;
  QUILL_FIELD(id);
  uint32_t gameInstanceId = 0;
  QUILL_FIELD(gameInstanceId);
  double progress = 0;  // from 0 to 1
  QUILL_FIELD(progress);
  // Byte counts travel as decimal text so that the page keeps all 64 bits.
  std::string currentBytes = "0";
  QUILL_FIELD(currentBytes);
  std::string totalBytes = "0";
  QUILL_FIELD(totalBytes);
  DownloadState state = DownloadState::Idle;
  QUILL_FIELD(state);
  DownloadIntent intent = DownloadIntent::Install;
  QUILL_FIELD(intent);
};

// The model "downloads": every known download, keyed by the download id of its game instance.
// Operations work on a value held through the store's write access; they take no lock.
struct DownloadQueue : reflection::ReflectedStruct, ModelData<DownloadQueue> {
  QUILL_REFLECTED_STRUCT(DownloadQueue);

  std::map<std::string, DownloadQueueEntry> pool;
  QUILL_FIELD(pool);
  std::vector<std::string> current;
  QUILL_FIELD(current);
  std::vector<std::string> queued;
  QUILL_FIELD(queued);
  std::vector<std::string> completed;
  QUILL_FIELD(completed);

  // The game instance id of the pool entry `downloadId`, if there is one.
  std::optional<uint32_t> findGameInstanceId(const std::string& downloadId) const;

  // Records progress for the instance's download, adding its entry on first use. Does nothing
  // for a null instance or one without a download id. The entry's id and intent stay.
  void updateEntry(const GameInstance* instance, DownloadState state, double progress,
                   uint64_t currentBytes, uint64_t totalBytes);
};

}  // namespace model

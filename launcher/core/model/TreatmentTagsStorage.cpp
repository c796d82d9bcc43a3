/*
 * Mirrors the treatment-tags store to a JSON file: start() loads the file first, then subscribes a
 * callback that writes each later change back.
 */
#include "launcher/core/model/TreatmentTagsStorage.h"

#include "common/src/logging/LogStatements.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/utils/PersistentStructFiles.h"

namespace model {

TreatmentTagsStorage::TreatmentTagsStorage(varnok::filesystem::base_filesystem& filesystem,
                                           varnok::filesystem::path directory)
    : filesystem_(&filesystem), directory_(std::move(directory)) {}

void TreatmentTagsStorage::start() {
  load();
  // A repeated start() loads again but adds no second listener.
  if (subscription_)
    return;
  // The callback copies the filesystem pointer and the directory instead of capturing this.
  subscription_ = TreatmentTags::subscribe(
      [filesystem = filesystem_, directory = directory_](const TreatmentTags& tags) {
        writeJsonFile(tags, *filesystem, directory);
      },
      false);
}

bool TreatmentTagsStorage::load() {
  TreatmentTags::WriteAccess access;
  TreatmentTags& tags = access.get();
  const bool loaded = loadFromFile(tags, *filesystem_, directory_);
  if (!loaded) {
    QUILL_LOG(Info) << "Unable to load treatment tags. Clearing current tags...";
    // Assigning a fresh record also drops fields that a failed load may have filled.
    tags = TreatmentTags();
  }
  return loaded;
}

}  // namespace model

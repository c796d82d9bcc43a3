#pragma once

#include <optional>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/model/Subscription.h"

namespace model {

// Keeps "treatment_tags.json" in a directory and the treatment-tags store in step. load() reads
// the file into the store, clearing the tags when it does not load; once started, every later
// change of the store rewrites the file, synchronously, on the thread that ended the change
// (under the store's lock).
//
// Owned by the treatment-tags fetcher: made with it, started when it starts. Destroying the
// storage ends the subscription. The filesystem must outlive it. start() and load() on the
// fetcher's thread.
class TreatmentTagsStorage {
 public:
  TreatmentTagsStorage(varnok::filesystem::base_filesystem& filesystem,
                       varnok::filesystem::path directory);

  // Loads the file, then (once) subscribes the save to the store. The load's own notification
  // comes before the subscription, so loading never rewrites the file.
  void start();
  // Reads the file into the store under its lock and notifies the store's listeners, always.
  // False when the file is missing or does not load; the tags are then cleared.
  bool load();

 private:
  std::optional<Subscription> subscription_;
  varnok::filesystem::base_filesystem* filesystem_;  // Not owned.
  varnok::filesystem::path directory_;
};

}  // namespace model

#pragma once

#include <memory>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/model/Subscription.h"

class EventThread;

namespace controller {

// Keeps launcher_settings.json in the work directory and the launcher settings model in step.
// Construction loads the file into the model, repairs what the launcher needs (a device id, the
// current channel listed among the custom ones, a locale) and publishes the update channels;
// after subscribe() every change of the settings model is saved.
//
// A file that does not load is never lost: the fields that did read are kept, the rest take
// their defaults, and the file is renamed aside before the repaired settings are written.
//
// One per browser process, owned by the launcher controller with shared ownership; made on the
// start-up thread. The saving listener runs on the thread that ends a settings write, under the
// settings store's lock, so saves never overlap.
class SettingsManager : public std::enable_shared_from_this<SettingsManager> {
 public:
  // `workDirectory` is the controller's, which outlives the manager. The event thread is not
  // kept (saves are synchronous on the writer's thread).
  SettingsManager(varnok::filesystem::base_filesystem& filesystem,
                  const std::shared_ptr<EventThread>& eventThread,
                  const varnok::filesystem::path& workDirectory);
  SettingsManager(const SettingsManager&) = delete;
  SettingsManager& operator=(const SettingsManager&) = delete;

  // From now on every change of the settings model is written to the file.
  void subscribe();

  // The versions model's available channels: "release", "beta", then the custom channels.
  static void publishAvailableChannels();

 private:
  void load();

  varnok::filesystem::base_filesystem& filesystem_;
  const varnok::filesystem::path& workDirectory_;
  model::Subscription subscription_;
};

}  // namespace controller

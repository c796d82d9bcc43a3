/*
 * Copies the update choices out of the launcher settings and fills in defaults for unset ones, so
 * the result no longer depends on the settings object.
 */
#include "launcher/core/controller/LauncherUpdateSelection.h"

#include "common/src/logging/LogStatements.h"
#include "launcher/core/model/LauncherSettings.h"

namespace controller {

LauncherUpdateSelection::LauncherUpdateSelection(const model::LauncherSettings& settings)
    : strategy(settings.updateStrategy.value_or(lanyte::SelectionStrategy::CONTROLLED_EXPERIMENT)),
      deviceId(static_cast<uint32_t>(settings.deviceId.value_or(0))),
      channel(settings.channel.empty() ? "release" : settings.channel) {
  if (!settings.deviceId) {
    QUILL_LOG_BREADCRUMB(Info, startup)
        << "Failed to get deviceId from settings, launcher updater will fall back to using "
           "stable versions instead of controlled experiment versions.";
    // Replaces even an explicitly set strategy. The stable choice in selectLauncherRelease ignores
    // the device value, so the 0 stored above has no effect there.
    strategy = lanyte::SelectionStrategy::STABLE_VERSIONS;
  }
}

}  // namespace controller

#pragma once

#include <cstdint>
#include <string>

#include "launcher/core/model/SelectionStrategy.h"

namespace model {
struct LauncherSettings;
}

namespace controller {

// Which launcher release this installation may take, from the launcher settings: the settings'
// strategy (CONTROLLED_EXPERIMENT when unset) with the low 32 bits of the device id, or stable
// versions (logged) when the settings hold no device id; the settings' channel, "release" when
// empty. A plain value; built under the settings store's lock by the caller.
struct LauncherUpdateSelection {
  explicit LauncherUpdateSelection(const model::LauncherSettings& settings);

  lanyte::SelectionStrategy strategy;
  uint32_t deviceId;
  std::string channel;
};

}  // namespace controller

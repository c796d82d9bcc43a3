/*
 * Fills both members from one catalogue, so "downloads" is listed and maps to
 * "coreEvent.downloads".
 */
#include "launcher/core/model/ModelInfo.h"

namespace model {

ModelInfo::ModelInfo() {
  for (const std::string_view name : kSyncedModelNames) {
    modelNames.emplace_back(name);
    modelEventMap.try_emplace(std::string(name), "coreEvent." + std::string(name));
  }
}

}  // namespace model

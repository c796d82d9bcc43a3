#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

namespace model {

// The names of the models the page mirrors, in catalogue order. The page raises the event
// "coreEvent." followed by the name when that model changes.
inline constexpr std::array<std::string_view, 16> kSyncedModelNames = {
    "modelInfo",       "downloads",         "gameVersions", "gameInstances",
    "versions",        "credits",           "constants",    "configurationData",
    "users",           "launcherSettings",  "systemInfo",   "productInfo",
    "skins",           "volumes",           "msiPatch",     "treatmentTags",
};

// The model "modelInfo": which models exist and which page event belongs to each. Built once
// by the default constructor; nothing writes it afterwards.
struct ModelInfo : reflection::ReflectedStruct, ModelData<ModelInfo> {
  QUILL_REFLECTED_STRUCT(ModelInfo);

  ModelInfo();

  std::vector<std::string> modelNames;
  QUILL_FIELD(modelNames);
  std::map<std::string, std::string> modelEventMap;
  QUILL_FIELD(modelEventMap);
};

}  // namespace model

#pragma once

#include <cstdint>
#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

namespace model {

// The model "msiPatch": the download of the launcher's self-update patch.
struct MSIPatch : reflection::ReflectedStruct, ModelData<MSIPatch> {
  QUILL_REFLECTED_STRUCT(MSIPatch);

  std::string patchPath;
  QUILL_FIELD(patchPath);
  int64_t bytesExpected = 0;
  QUILL_FIELD(bytesExpected);
  int64_t bytesReceived = 0;
  QUILL_FIELD(bytesReceived);
  bool readyToInstall = false;
  QUILL_FIELD(readyToInstall);
};

}  // namespace model

#pragma once

#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

namespace model {

// The model "constants": launch-profile defaults and start-up switches, filled at start-up.
struct Constants : reflection::ReflectedStruct, ModelData<Constants> {
  QUILL_REFLECTED_STRUCT(Constants);

  std::string defaultJVMArguments;
  QUILL_FIELD(defaultJVMArguments, "defaultJVMArguments");
  std::string defaultGameDirectory;
  QUILL_FIELD(defaultGameDirectory, "defaultGameDirectory");
  std::string defaultJavaExecutable;
  QUILL_FIELD(defaultJavaExecutable, "defaultJavaExecutable");
  bool isGamecoreClient = false;
  QUILL_FIELD(isGamecoreClient, "isGamecoreClient");
  bool debugGPU = false;
  QUILL_FIELD(debugGPU, "debugGPU");
  bool disableGPUCommandLine = false;
  QUILL_FIELD(disableGPUCommandLine, "disableGPUCommandLine");
  bool disableGPUForced = false;
  QUILL_FIELD(disableGPUForced, "disableGPUForced");
};

}  // namespace model

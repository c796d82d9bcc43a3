/*
 * Holds the start-up values as plain members, each followed by a QUILL_FIELD line with its name, a
 * pairing that a new member has to keep. Until they are filled, the strings are empty and the
 * switches are off.
 */
#pragma once

#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

namespace model {

// The model "constants": launch-profile defaults and start-up switches, filled at start-up.
struct Constants : reflection::ReflectedStruct, ModelData<Constants> {
  QUILL_REFLECTED_STRUCT(Constants);

  std::string defaultJVMArguments;
  QUILL_FIELD(defaultJVMArguments);
  std::string defaultGameDirectory;
  QUILL_FIELD(defaultGameDirectory);
  std::string defaultJavaExecutable;
  QUILL_FIELD(defaultJavaExecutable);
  bool isGamecoreClient = false;
  QUILL_FIELD(isGamecoreClient);
  bool debugGPU = false;
  QUILL_FIELD(debugGPU);
  bool disableGPUCommandLine = false;
  QUILL_FIELD(disableGPUCommandLine);
  bool disableGPUForced = false;
  QUILL_FIELD(disableGPUForced);
};

}  // namespace model

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

namespace model {

// The version of one launcher component.
struct VersionInfo : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(VersionInfo);

  VersionInfo();
  VersionInfo(std::string name, std::string commit, std::string time);

  std::string name;
  QUILL_FIELD(name);
  std::string commit;
  QUILL_FIELD(commit);
  std::string time;
  QUILL_FIELD(time);
  bool updateAvailable = false;
  QUILL_FIELD(updateAvailable);
  std::optional<std::string> upstreamVersion;  // the newer version's name
  QUILL_FIELD(upstreamVersion);
};

// The model "versions".
struct Versions : reflection::ReflectedStruct, ModelData<Versions> {
  QUILL_REFLECTED_STRUCT(Versions);

  VersionInfo core;                      // this library
  QUILL_FIELD(core);
  std::optional<VersionInfo> bootstrap;  // when the bootstrapper reported one
  QUILL_FIELD(bootstrap);
  std::vector<std::string> availableChannels;
  QUILL_FIELD(availableChannels);
};

}  // namespace model

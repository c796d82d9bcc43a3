#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"

namespace model::quillmere_java {

// One entry of the version manifest.
struct ToplevelVersion : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ToplevelVersion);

  std::string id;
  QUILL_FIELD(id);
  std::string time;
  QUILL_FIELD(time);
  std::string releaseTime;
  QUILL_FIELD(releaseTime);
  std::string type;
  QUILL_FIELD(type);
  std::string url;                      // of the version file
  QUILL_FIELD(url);
  std::optional<std::string> sha1;      // of the version file's text
  QUILL_FIELD(sha1);
  std::optional<int32_t> complianceLevel;
  QUILL_FIELD(complianceLevel);
};

// The version manifest: every offered version and the newest id per version type.
struct ToplevelManifestFile : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ToplevelManifestFile);

  std::map<std::string, std::string> latest;
  QUILL_FIELD(latest);
  std::vector<ToplevelVersion> versions;  // in file order
  QUILL_FIELD(versions);
};

}  // namespace model::quillmere_java

#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/reflection/ReflectedEnum.h"
#include "launcher/core/model/ModelData.h"
#include "launcher/core/model/quillmere_java/GameVersionManifest.h"

namespace model::quillmere_java {

QUILL_ENUM(GameVersionStatus, LocalOnly, OutOfDate, Ready, Unavailable);

QUILL_ENUM(GameVersionIssue, needs_download, modded, not_compliant, system_incompatible);

// One version as the page sees it and the launch uses it.
struct GameVersionInfo : GameVersionManifest {
  QUILL_REFLECTED_STRUCT(GameVersionInfo, GameVersionManifest);

  GameVersionStatus status = GameVersionStatus::Unavailable;
  QUILL_FIELD(status);
  bool hasManifest = false;   // the manifest part was read from a version file
  QUILL_FIELD(hasManifest);
  std::string manifestHash;   // SHA-1 of that file's text
  QUILL_FIELD(manifestHash);
  std::set<GameVersionIssue> issues;
  QUILL_FIELD(issues);
};

// The model "gameVersions".
struct GameVersions : reflection::ReflectedStruct, ModelData<GameVersions> {
  QUILL_REFLECTED_STRUCT(GameVersions);

  std::map<std::string, GameVersionInfo> versions;  // by version id
  QUILL_FIELD(versions);
  std::map<std::string, std::string> latest;        // version type to id
  QUILL_FIELD(latest);
};

}  // namespace model::quillmere_java

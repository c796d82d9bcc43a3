#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/reflection/ReflectedEnum.h"
#include "launcher/core/model/LaunchError.h"
#include "launcher/core/model/ModelData.h"

namespace model {

QUILL_ENUM(GameInstanceState,
           Waiting,
           Downloading,
           LaunchFailed,
           Ready,
           Running,
           Ended,
           Crashed,
           InstallFailed,
           UpdateFailed,
           Cancelled,
           Paused);

// One crash of a game.
struct CrashData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(CrashData);

  std::string versionId;
  QUILL_FIELD(versionId);
  int32_t exitCode = 0;
  QUILL_FIELD(exitCode);
  std::string crashReport;
  QUILL_FIELD(crashReport);
  std::string crashReportFile;
  QUILL_FIELD(crashReportFile);
};

// One game started or being prepared.
struct GameInstance : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(GameInstance);

  uint32_t id = 0;
  QUILL_FIELD(id);
  std::optional<std::string> userId;
  QUILL_FIELD(userId);
  std::optional<std::string> directory;
  QUILL_FIELD(directory);
  std::optional<std::string> downloadId;  // key of its entry in the downloads pool
  QUILL_FIELD(downloadId);
  std::optional<std::string> productId;
  QUILL_FIELD(productId);
  GameInstanceState state = GameInstanceState::Waiting;
  QUILL_FIELD(state);
  std::vector<LaunchError> errors;
  QUILL_FIELD(errors);
  std::optional<CrashData> crash;
  QUILL_FIELD(crash);
};

// The model "gameInstances", in the order the instances were added. Operations work on a value
// held through the store's write access; they take no lock.
struct GameInstances : reflection::ReflectedStruct, ModelData<GameInstances> {
  QUILL_REFLECTED_STRUCT(GameInstances);

  std::vector<GameInstance> instances;
  QUILL_FIELD(instances);

  // Appends a Waiting instance with a new id unless one with this product id exists.
  void createInstance(const std::string& productId);
  GameInstance* findById(uint32_t id);
  const GameInstance* findById(uint32_t id) const;
  // Exact, case-sensitive; instances without a product id never match.
  GameInstance* findByProductId(const std::string& productId);
  const GameInstance* findByProductId(const std::string& productId) const;
  std::optional<std::string> getProductId(uint32_t id) const;
  bool hasInstanceInState(GameInstanceState state) const;
  // Ids of one run start at 1, are consecutive and never given back. Any thread.
  static uint32_t nextInstanceId();
  // These erase or change the first match only and keep the order of the others.
  bool removeById(uint32_t id);
  bool removeByProductId(const std::string& productId);
  bool setState(const std::string& productId, GameInstanceState state);
};

}  // namespace model

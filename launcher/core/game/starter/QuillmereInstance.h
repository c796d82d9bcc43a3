#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/src/filesystem/path.h"
#include "launcher/core/game/starter/GameFiles.h"
#include "launcher/core/game/starter/JavaRuntimeCheck.h"

class AssetIndex;

namespace quillmere_java {

class ClientStarter;
class GameCallbacks;

// The record of one launch of the Java game: built by the game controller from the launch
// configuration, shared by the controller's entry, the client starter (which only reads it) and
// the start task (weakly). The controller alone writes the times, the starter and the task.
struct QuillmereInstance {
  varnok::filesystem::path gameDirectory;  // canonical
  varnok::filesystem::path workDirectory;
  std::uint32_t id = 0;  // the game instance's id
  std::string versionId;
  bool vanilla = true;
  std::chrono::steady_clock::time_point startTime{};
  std::chrono::steady_clock::time_point endTime{};
  std::vector<GameLibrary> libraries;
  std::shared_ptr<AssetIndex> assetIndex;
  std::shared_ptr<GameJar> gameJar;
  std::shared_ptr<LoggerConfig> loggerConfig;  // may be empty
  std::vector<std::string> jvmArguments;
  std::optional<varnok::filesystem::path> javaExecutable;  // the profile's own Java
  std::optional<std::string> javaComponent;                // the runtime to install
  std::optional<std::int32_t> javaMajorVersion;
  std::optional<JavaRuntime> ownJava;  // what the check read from the profile's own Java
  std::string mainClass;
  std::vector<std::string> gameArguments;
  std::unordered_map<std::string, std::string> substitutions;
  std::shared_ptr<GameCallbacks> gameCallbacks;
  std::shared_ptr<ClientStarter> clientStarter;  // until the game is handed over
  std::future<void> startTask;

  varnok::filesystem::path AssetsDirectory() const { return workDirectory / "assets"; }
  varnok::filesystem::path LibrariesDirectory() const { return workDirectory / "libraries"; }
  varnok::filesystem::path VersionsDirectory() const { return workDirectory / "versions"; }
};

}  // namespace quillmere_java

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/reflection/ReflectedEnum.h"
#include "launcher/core/model/ModelData.h"
#include "launcher/core/model/PersistentRecord.h"

namespace model::quillmere_java {

QUILL_ENUM(ConfigurationSortMode, ByLastPlayed, ByName);

// Game window size; a resolution read without one of its keys keeps that default.
struct Resolution : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Resolution);

  uint32_t width = 854;
  QUILL_FIELD(width);
  uint32_t height = 480;
  QUILL_FIELD(height);
};

// The user settings block of the profiles file. Copyable, not movable: a move copies.
struct ProfilesFileSettings : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProfilesFileSettings);

  ProfilesFileSettings() = default;
  // Declared so that the record has no move operations.
  ProfilesFileSettings(const ProfilesFileSettings& other) = default;
  ProfilesFileSettings& operator=(const ProfilesFileSettings& other) = default;

  ConfigurationSortMode profileSorting = ConfigurationSortMode::ByLastPlayed;
  QUILL_FIELD(profileSorting);
  bool showMenu = false;
  QUILL_FIELD(showMenu);
  bool enableAnalytics = true;
  QUILL_FIELD(enableAnalytics);
  bool crashAssistance = true;
  QUILL_FIELD(crashAssistance);
  bool keepLauncherOpen = false;  // the launcher stays open while the game runs
  QUILL_FIELD(keepLauncherOpen);
  bool showGameLog = false;
  QUILL_FIELD(showGameLog);
  bool enableAdvanced = false;
  QUILL_FIELD(enableAdvanced);
  bool enableSnapshots = false;
  QUILL_FIELD(enableSnapshots);
  bool enableReleases = true;
  QUILL_FIELD(enableReleases);
  bool enableHistorical = false;
  QUILL_FIELD(enableHistorical);
  bool soundOn = false;
  QUILL_FIELD(soundOn);
  std::optional<std::string> locale;   // chosen under an older launcher
  QUILL_FIELD(locale);
  std::optional<std::string> channel;  // chosen under an older launcher
  QUILL_FIELD(channel);
};

// One launch profile.
struct QuillmereJavaConfiguration : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(QuillmereJavaConfiguration);

  std::string name;
  QUILL_FIELD(name);
  std::string lastUsed;
  QUILL_FIELD(lastUsed);
  std::optional<std::string> created;
  QUILL_FIELD(created);
  std::optional<std::string> lastVersionId;  // absent: follows the newest release or snapshot
  QUILL_FIELD(lastVersionId);
  std::optional<Resolution> resolution;
  QUILL_FIELD(resolution);
  std::optional<std::string> gameDir;
  QUILL_FIELD(gameDir);
  std::optional<std::string> javaDir;
  QUILL_FIELD(javaDir);
  std::optional<std::string> javaArgs;
  QUILL_FIELD(javaArgs);
  std::string type;  // "custom", "latest-release" or "latest-snapshot"
  QUILL_FIELD(type);
  std::optional<std::string> icon;
  QUILL_FIELD(icon);
  std::optional<std::string> logConfig;
  QUILL_FIELD(logConfig);
  std::optional<bool> logConfigIsXML;
  QUILL_FIELD(logConfigIsXML);
};

// "launcher_profiles.json" and the model "configurationData": the launch profiles by id and the
// settings block. Version 3; older versions only have their version raised.
struct LauncherProfilesFile : PersistentRecord<LauncherProfilesFile, 3>,
                              ModelData<LauncherProfilesFile> {
  QUILL_REFLECTED_STRUCT(LauncherProfilesFile);

  // Below version 3 sets "version" to 3; nothing else changes. Always succeeds.
  static bool upgradeDocument(Json::Value& document, int32_t version);

  std::string fileName() const override;

  ProfilesFileSettings settings;
  QUILL_FIELD(settings);
  std::map<std::string, QuillmereJavaConfiguration> profiles;
  QUILL_FIELD(profiles);
};

}  // namespace model::quillmere_java

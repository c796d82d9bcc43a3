#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/lanyte/Downloadable.h"
#include "launcher/core/model/quillmere_java/ArgumentsDescriptor.h"
#include "launcher/core/model/quillmere_java/GameFileDownloadable.h"
#include "launcher/core/model/quillmere_java/LibraryDescriptor.h"
#include "launcher/core/model/quillmere_java/RuleDescriptor.h"

namespace model::quillmere_java {

// The identity of a version.
struct GameVersionDescriptor : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(GameVersionDescriptor);

  std::string id;
  QUILL_FIELD(id);
  std::string time;
  QUILL_FIELD(time);
  std::string releaseTime;
  QUILL_FIELD(releaseTime);
  std::string type;  // "release", "snapshot", ...
  QUILL_FIELD(type);
};

// One logging configuration of a version.
struct LoggingDescriptor : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LoggingDescriptor);

  std::string argument;  // JVM argument template pointing the game at the file
  QUILL_FIELD(argument);
  std::optional<GameFileDownloadable> file;
  QUILL_FIELD(file);
  std::string type;
  QUILL_FIELD(type);
};

// The Java runtime a version needs.
struct JavaVersionDescriptor : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(JavaVersionDescriptor);

  std::string component;
  QUILL_FIELD(component);
  uint32_t majorVersion = 0;
  QUILL_FIELD(majorVersion);
};

// A version file: its identity plus everything needed to launch it.
struct GameVersionManifest : GameVersionDescriptor {
  QUILL_REFLECTED_STRUCT(GameVersionManifest, GameVersionDescriptor);

  ArgumentsDescriptor arguments;
  QUILL_FIELD(arguments);
  std::optional<std::string> quillmereArguments;  // the one game-argument line of older files
  QUILL_FIELD(quillmereArguments);
  std::optional<std::string> assets;
  QUILL_FIELD(assets);
  std::optional<AssetIndexDescriptor> assetIndex;
  QUILL_FIELD(assetIndex);
  std::optional<std::map<std::string, lanyte::Downloadable>> downloads;  // by role
  QUILL_FIELD(downloads);
  std::vector<LibraryDescriptor> libraries;
  QUILL_FIELD(libraries);
  std::optional<std::map<std::string, LoggingDescriptor>> logging;  // by side
  QUILL_FIELD(logging);
  std::string mainClass;
  QUILL_FIELD(mainClass);
  int32_t minimumLauncherVersion = 0;
  QUILL_FIELD(minimumLauncherVersion);
  std::optional<std::string> inheritsFrom;
  QUILL_FIELD(inheritsFrom);
  std::optional<std::string> jar;
  QUILL_FIELD(jar);
  std::vector<RuleDescriptor> rules;
  QUILL_FIELD(rules);
  std::optional<JavaVersionDescriptor> javaVersion;
  QUILL_FIELD(javaVersion);
};

// A version file as read from disk or a download; the compliance level that counts is the
// version manifest entry's, so version records do not keep it.
struct GameVersionManifestFile : GameVersionManifest {
  QUILL_REFLECTED_STRUCT(GameVersionManifestFile, GameVersionManifest);

  // Pre-read step: a textual "minimumLauncherVersion" becomes the integer it begins with
  // (leading blanks and a sign allowed). Text that does not begin with a number in the 32-bit
  // range stays text, so the reader reports it as a field error.
  static void readTextualMinimumLauncherVersion(Json::Value& file);

  std::optional<int32_t> complianceLevel;
  QUILL_FIELD(complianceLevel);
};

}  // namespace model::quillmere_java

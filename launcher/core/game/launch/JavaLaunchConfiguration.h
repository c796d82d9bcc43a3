#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/src/lanyte/Downloadable.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

// Everything one launch of a game version needs: the version file merged with all its
// ancestors, the parts of the launch profile the start uses, the argument templates and the
// placeholder values. The version manager merges the chain (applyVersion, oldest ancestor
// first); the launch side adds the profile and the placeholders. A plain value, built and read
// on the thread of one launch.
struct JavaLaunchConfiguration {
  // Merges one version over what is there: its single values replace the earlier ones when it
  // states them, its argument entries follow the earlier ones, and its libraries come first and
  // replace the earlier libraries of the same group and artifact (natives and plain libraries
  // counted apart). `vanilla` follows the version's `modded` issue.
  void applyVersion(const model::quillmere_java::GameVersionInfo& version);
  // Copies the profile's game directory, Java executable and log configuration, each with its
  // presence.
  void applyProfile(const model::quillmere_java::QuillmereJavaConfiguration& profile);

  std::vector<model::quillmere_java::ArgumentDescriptor> gameArguments;
  std::vector<model::quillmere_java::ArgumentDescriptor> jvmArguments;
  std::optional<model::quillmere_java::AssetIndexDescriptor> assetIndex;
  std::optional<std::map<std::string, lanyte::Downloadable>> downloads;
  std::vector<model::quillmere_java::LibraryDescriptor> libraries;
  std::optional<std::map<std::string, model::quillmere_java::LoggingDescriptor>> logging;
  std::optional<model::quillmere_java::JavaVersionDescriptor> javaVersion;
  std::string mainClass;
  std::optional<std::string> jar;
  std::vector<model::quillmere_java::RuleDescriptor> rules;
  std::string id;
  std::string type;
  std::optional<std::string> quillmereArguments;
  std::optional<std::string> assets;
  std::optional<std::string> gameDir;
  std::optional<std::string> javaDir;
  std::optional<std::string> logConfig;
  std::optional<bool> logConfigIsXML;
  std::unordered_map<std::string, std::string> substitutions;  // placeholder values
  bool vanilla = true;
};

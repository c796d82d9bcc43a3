#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"
#include "common/src/lanyte/SelectionStrategy.h"
#include "launcher/core/model/PersistentRecord.h"

namespace model {

// Overrides for the Torvanel product.
struct TorvanelSettings : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(TorvanelSettings);

  std::optional<std::string> channelId;  // "release" when empty
  QUILL_FIELD(channelId);
  std::optional<std::string> customBuildType;
  QUILL_FIELD(customBuildType);
};

// The model "launcherSettings", kept in "launcher_settings.json": the launcher's own settings.
// Copied and assigned as a whole.
struct LauncherSettings : PersistentRecord<LauncherSettings, 1>, ModelData<LauncherSettings> {
  QUILL_REFLECTED_STRUCT(LauncherSettings);

  // The step from version 0: sets "version" to 1 and gives the document a boolean
  // "useArm64JreIfSupported" (`useArm64JreIfSupported` when it has none or a non-boolean).
  // True when the document is now at version 1.
  static bool upgradeDocument(Json::Value& document, int32_t version,
                              bool useArm64JreIfSupported);

  bool upgrade(Json::Value& document, int32_t version) override;
  std::string fileName() const override;

  int32_t formatVersion = 0;
  QUILL_FIELD(formatVersion);
  std::optional<uint64_t> deviceId;
  QUILL_FIELD(deviceId);
  std::string locale;
  QUILL_FIELD(locale);
  std::string channel = "release";
  QUILL_FIELD(channel);
  std::vector<std::string> customChannels;
  QUILL_FIELD(customChannels);
  std::optional<lanyte::SelectionStrategy> updateStrategy;
  QUILL_FIELD(updateStrategy);
  std::string productLibraryDir;
  QUILL_FIELD(productLibraryDir);
  std::optional<std::string> quillmereServicesEnvironment;
  QUILL_FIELD(quillmereServicesEnvironment);
  std::optional<std::string> varnokApiEnvironment;
  QUILL_FIELD(varnokApiEnvironment);
  std::optional<std::string> franchiseServicesEnvironment;
  QUILL_FIELD(franchiseServicesEnvironment);
  std::optional<TorvanelSettings> torvanelSettings;
  QUILL_FIELD(torvanelSettings);
  std::optional<bool> debugGPU;
  QUILL_FIELD(debugGPU);
  std::optional<bool> disableGPU;
  QUILL_FIELD(disableGPU);
  bool useArm64JreIfSupported = false;
  QUILL_FIELD(useArm64JreIfSupported);
};

}  // namespace model

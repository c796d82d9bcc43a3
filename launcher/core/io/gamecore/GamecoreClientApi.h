#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/controller/GamecoreClientInstallState.h"

namespace platform {
class ActivationManager;
class RegistryFile;
}  // namespace platform

namespace io::gamecore {

// The launcher's client for its own store edition: whether it is installed for the current user
// and starting it. The controller shares one instance and calls it from its threads one at a
// time.
class IGamecoreClientApi {
 public:
  virtual ~IGamecoreClientApi() = default;
  virtual GamecoreClientInstallState getInstallState() = 0;
  virtual void initialize() {}
  // Outcomes are only logged.
  virtual void launch() = 0;
};

// Finds the store edition among the current user's application classes in the registry (on
// Linux the registry stand-in file) and starts it through the activation manager. Without a
// manager (initialize not called, or it failed, as always on Linux) or on a system older than
// version 10 the edition is NotSupported.
class GamecoreClientApiWin32 : public IGamecoreClientApi {
 public:
  // The package family name of the launcher's store edition, a build setting.
  static const std::string& defaultPackageFamilyName();

  explicit GamecoreClientApiWin32(std::string packageFamilyName = defaultPackageFamilyName());
  ~GamecoreClientApiWin32() override;

  GamecoreClientInstallState getInstallState() override;
  void initialize() override;
  void launch() override;

  // Whether an operating-system version text ("10.0.19045") names version 10 or later.
  static bool isSupportedVersion(const std::string& version);
  // The paths of the direct sub-keys of a key below HKEY_CURRENT_USER: the key's path, "\" and
  // the name; empty when the key cannot be read.
  static std::vector<std::string> enumerateSubKeys(const platform::RegistryFile& registry,
                                                   const std::string& keyPath);

 private:
  const std::string packageFamilyName_;
  std::u16string amuid;  // found by getInstallState; empty until then
  std::uint32_t processId = 0;
  std::shared_ptr<platform::ActivationManager> activationManager;
};

}  // namespace io::gamecore

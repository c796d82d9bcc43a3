#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/lanyte/Release.h"
#include "launcher/core/controller/ProductInstance.h"
#include "launcher/core/model/LaunchError.h"

class Process;
namespace varnok::net {
class NetQueue;
}

namespace controller {

// The Torvanel game as the delivery service delivers it. Its release check reads the product
// manifest of its key and channel, selects the main component's release and reads its files
// manifest (checked against the SHA-1 the product manifest gives), and publishes whether an
// install, update or repair is due with its storage figures. Every location is derived at use
// from the "productLibraryDir" setting:
//   <library>/torvanel/{.version, torvanel.sha1, cache/torvanel.part, torvanel/<executable>}.
// The game is started with "-launcherDir" <work dir> "-activeUser" <XUID>, each one argument,
// in the game directory. Steps run on the product thread; the game's exit arrives on its
// process's exit thread.
class TorvanelProductInstance : public ProductInstance {
 public:
  // The active account's XUID, or empty.
  using XuidSource = std::function<std::string()>;

  struct ComponentManifest {
    std::string version;
    lanyte::release files;
  };

  TorvanelProductInstance(bool uiUpdatable, varnok::filesystem::base_filesystem& filesystem,
                          std::weak_ptr<varnok::net::NetQueue> netQueue,
                          std::int32_t selectionStrategy, std::uint32_t rolloutValue,
                          XuidSource xuid);
  ~TorvanelProductInstance() override;

  void initialize() override;
  // Pauses a running installation (and waits for it), then shuts the machine down.
  void shutdown() override;
  std::int32_t getInstallStatus() override;

  [[nodiscard]] std::string releaseChannel() const;
  [[nodiscard]] std::string customBuildType() const;
  [[nodiscard]] const std::string& productKey() const { return productKey_; }
  [[nodiscard]] const std::string& productManifestUrl() const { return productManifestUrl_; }
  [[nodiscard]] varnok::filesystem::path installDirectory() const;
  [[nodiscard]] varnok::filesystem::path gameDirectory() const;
  [[nodiscard]] varnok::filesystem::path executablePath() const;
  [[nodiscard]] varnok::filesystem::path sha1CachePath() const;
  [[nodiscard]] varnok::filesystem::path stagingPath() const;
  [[nodiscard]] std::optional<std::string> readVersionFile() const;
  // Install, Repair (installed version equals the latest) or Update, as a DownloadIntent.
  [[nodiscard]] std::int32_t installIntent() const;
  // The XUID when it is 1 to 20 decimal digits, else empty: it names save folders and is a
  // game argument.
  [[nodiscard]] std::string validXuid() const;

  // The installer error as a step's method error.
  static MethodError toMethodError(const model::LaunchError& error);

 protected:
  StepResult updateProductInfo() override;
  StepResult installProduct() override;
  StepResult repairProduct() override;
  StepResult removeProduct(bool removeSaveData) override;
  MethodResult<void> launchProduct() override;
  InstallerResult createInstaller() override;
  // While its install or repair is paused, until it is resumed or cancelled.
  bool waitsForRequest() const override;

 private:
  void refreshManifests();
  // One manifest download into `body`; false (logged) when it failed.
  bool downloadManifest(const std::string& location, std::string& body);
  void updateStorageFigures(const std::map<std::string, ComponentManifest>& components);
  bool removeSaveData();
  bool removeSaveFolder(const varnok::filesystem::path& base, const varnok::filesystem::path& folder);
  void reportLaunchError(model::LaunchErrors code);
  void onProcessExit(int exitCode);
  void onProcessOutput(const std::string& chunk);
  [[nodiscard]] varnok::filesystem::path libraryDirectory() const;

  varnok::filesystem::base_filesystem& filesystem_;
  const std::weak_ptr<varnok::net::NetQueue> netQueue_;
  const std::int32_t selectionStrategy_;
  const std::uint32_t rolloutValue_;
  const XuidSource xuid_;
  std::string productKey_;
  std::string productManifestUrl_;
  // Results of the last complete release check; product thread only.
  std::map<std::string, ComponentManifest> components_;
  std::string latestVersion_;
  // The running game and the one that exited last, guarded together: a launch and an exit
  // never act on them at once.
  std::mutex processMutex_;
  std::shared_ptr<Process> runningProcess_;
  std::shared_ptr<Process> lastProcess_;
  // The game's output not yet ended by a newline; output thread only.
  std::string partialLine_;
};

}  // namespace controller

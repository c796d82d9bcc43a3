#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/controller/ConfigurationParameters.h"
#include "launcher/core/controller/Controller.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/MethodParameters.h"

namespace util {
class KeyValueStore;
}
namespace io {
class ISecureTokenStorage;
}

namespace controller {

class SettingsManager;
class UnifiedAccounts;

// The private part of LauncherController: the method table, the managers and the callbacks.
// Members are destroyed in reverse declaration order, so the event thread outlives every
// manager that posts to it. Page methods run on the UI thread or, for worker methods, on the
// UI host's worker pool (several at once); they touch the models through the stores' own
// locks and otherwise only members set during construction.
class LauncherController::Private : public Controller<LauncherController::Private>,
                                    public std::enable_shared_from_this<LauncherController::Private> {
 public:
  using ExtractFileCallback = std::function<std::optional<std::string>(
      const std::string& entry, const varnok::filesystem::path& destination)>;

  Private(varnok::filesystem::base_filesystem& filesystem, varnok::filesystem::path workDir,
          std::optional<varnok::filesystem::path> lockDir, std::shared_ptr<ProductManager> products,
          std::shared_ptr<varnok::net::NetQueue> queue,
          std::shared_ptr<io::xasync::TaskQueueWorker> worker,
          std::shared_ptr<io::gamecore::GamecoreApi> gamecore, bool isActive);
  ~Private() override;

  void registerMethods();
  void registerGeneralMethods();
  void registerAccountMethods();
  void registerConfigurationMethods();
  void registerSkinMethods();
  void registerProductMethods();

  // General methods.
  std::future<MethodResult<BoolResult>> checkForUpdates();
  MethodResult<void> openDirectory(const PathParameter& parameters);
  MethodResult<void> openFile(const PathParameter& parameters);
  MethodResult<void> sanitizeCrashFile(const PathParameter& parameters);
  MethodResult<void> extractFile(const ExtractParams& parameters);
  MethodResult<AvailableSpaceResult> getAvailableSpace(const PathParameter& parameters);
  MethodResult<void> clearInstance(const InstanceReference& parameters);
  MethodResult<void> showLog(const InstanceReference& parameters);
  MethodResult<void> closeMainWindow();
  MethodResult<OptStringResult> getStore(const KeyParam& parameters);
  MethodResult<void> setStore(const KeyValueParam& parameters);
  MethodResult<void> clearStore(const KeyParam& parameters);
  MethodResult<void> setLocale(const StringParameter& parameters);
  MethodResult<void> setChannel(const StringParameter& parameters);
  MethodResult<void> setDisableGPU(const BoolParameter& parameters);
  MethodResult<void> setUseArm64Jre(const BoolParameter& parameters);
  MethodResult<void> setVolume(const VolumeParams& parameters);
  std::future<MethodResult<AvailableSpaceResult>> getAvailableVolumeSpace(
      const VolumeParams& parameters);
  MethodResult<BoolResult> installMSIPatch();
  MethodResult<void> onInternetStateChange(const OnInternetStateChangeParams& parameters);
  MethodResult<void> reportLatency(const ReportLatencyParams& parameters);
  MethodResult<GamecoreClientInstallResult> gamecoreLauncherInstallState();
  MethodResult<void> launchGamecoreLauncher();
  std::future<MethodResult<void>> openPlatformReviewDialog();

  // Product methods.
  MethodResult<void> setProductLibraryDir(const DirParam& parameters);

  // Configuration methods.
  MethodResult<void> updateConfigurationData(const quillmere_java::SettingsUpdate& parameters);

  // Members, in destruction order reversed.
  varnok::filesystem::base_filesystem& filesystem;
  std::shared_ptr<varnok::net::NetQueue> netQueue;
  std::shared_ptr<EventThread> eventThread;
  varnok::filesystem::path workDir;
  std::optional<varnok::filesystem::path> lockDir;
  std::shared_ptr<util::KeyValueStore> uiStateStore;
  ExtractFileCallback extractFileCallback;
  std::function<void(unsigned int)> showLogWindowCallback;
  std::function<void()> closeWindowCallback;
  std::function<void(const std::string&)> sendCustomEventCallback;
  std::function<void()> canCloseCallback;
  std::function<void()> openMainWindowCallback;
  std::shared_ptr<SettingsManager> settingsManager;
  // The process's secrets ("QML|..."), and the accounts controller over them; both only in the
  // browser process with a task-queue worker.
  std::shared_ptr<io::ISecureTokenStorage> tokenStorage;
  std::shared_ptr<UnifiedAccounts> accounts;
  std::shared_ptr<ProductManager> productManager;
  std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi;

 private:
  // FORBIDDEN_PATH unless `path` is rooted and lies inside a directory the launcher owns.
  std::optional<MethodError> checkPagePath(const varnok::filesystem::path& path);
};

}  // namespace controller

#pragma once

#include <functional>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/controller/ConfigurationParameters.h"
#include "launcher/core/controller/Controller.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/MethodParameters.h"
#include "launcher/core/controller/TelemetryCallback.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/io/franchiseservices/FranchiseSession.h"

namespace util {
class KeyValueStore;
}
namespace lanyte {
class MSIPatchInstaller;
}
namespace io::gamecore {
class IGamecoreClientApi;
}
namespace threadpool {
class Executer;
}
namespace model::quillmere_java {
struct GameVersionInfo;
}
namespace io {
class ISecureTokenStorage;
}

namespace controller {

class QMTokenProvider;
class SettingsManager;
class SkinManager;
namespace quillmere_java {
class ConfigurationManager;
class GameVersionManager;
class JavaGameController;
class PreferencesManager;
}  // namespace quillmere_java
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
          std::optional<varnok::filesystem::path> lockDir, std::optional<std::string> configFile,
          std::shared_ptr<ProductManager> products,
          std::shared_ptr<varnok::net::NetQueue> queue,
          std::shared_ptr<io::xasync::TaskQueueWorker> worker,
          std::shared_ptr<io::gamecore::GamecoreApi> gamecore, bool isActive);
  ~Private() override;

  void registerMethods();
  void registerGeneralMethods();
  void registerAccountMethods();
  void registerConfigurationMethods();
  void registerProductMethods();

  // General methods.
  std::future<MethodResult<BoolResult>> checkForUpdates();
  // Answers once the opener has exited, or has stayed for kOpenerPatience (a handler that shows
  // the folder in the foreground); an opener that exits with a failure fails the call.
  std::future<MethodResult<void>> openDirectory(const PathParameter& parameters);
  static constexpr std::chrono::seconds kOpenerPatience{2};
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
  std::future<MethodResult<CommunityVotes>> getCommunityVotes(const CommunityVotes& parameters);
  std::future<MethodResult<void>> setCommunityVotes(const CommunityVotes& parameters);

  // Product methods (LauncherControllerProducts.cpp, but the library folder).
  std::future<MethodResult<void>> launchProduct(const ProductParams& parameters);
  std::future<MethodResult<void>> installProduct(const ProductInstallParams& parameters);
  std::future<MethodResult<void>> removeProduct(const ProductRemovalParams& parameters);
  MethodResult<void> updateProductInfo(const ProductParams& parameters);
  std::future<MethodResult<void>> repairProduct(const ProductParams& parameters);
  MethodResult<void> pauseDownload(const DownloadEntryParams& parameters);
  std::future<MethodResult<void>> resumeDownload(const DownloadEntryParams& parameters);
  std::future<MethodResult<void>> cancelDownload(const DownloadEntryParams& parameters);
  MethodResult<void> setProductLibraryDir(const DirParam& parameters);
  // The product manager's answer; none without a manager or an instance for the product.
  std::optional<std::future<MethodResult<void>>> requestProductAction(
      const std::string& productId, model::ProductState action);
  // The instance's future, or a ready failure with the given code and message.
  std::future<MethodResult<void>> runProductAction(const std::string& productId,
                                                   model::ProductState action,
                                                   MethodErrorCodes refusedCode,
                                                   const char* refusedMessage);
  // The product of a download entry, through its game instance.
  std::optional<std::string> findProductIdForDownload(const std::string& downloadEntryId);
  // The action for the product of the entry; none (logged with `verb`) without one.
  std::optional<std::future<MethodResult<void>>> requestDownloadControl(
      const std::string& downloadEntryId, model::ProductState action, const char* verb);

  // Configuration methods.
  MethodResult<void> updateConfigurationData(const quillmere_java::SettingsUpdate& parameters);
  MethodResult<quillmere_java::ConfigurationInfo> createConfiguration(
      const quillmere_java::ConfigurationData& parameters);
  MethodResult<quillmere_java::ConfigurationReference> deleteConfiguration(
      const quillmere_java::ConfigurationReference& parameters);
  MethodResult<quillmere_java::ConfigurationInfo> duplicateConfiguration(
      const quillmere_java::ConfigurationReference& parameters);
  MethodResult<quillmere_java::ConfigurationReference> updateConfiguration(
      const quillmere_java::ConfigurationInfo& parameters);
  // Runs on a worker: it may wait for version-file downloads.
  MethodResult<model::quillmere_java::GameVersionInfo> requestFullVersionInfo(
      const VersionIdParam& parameters);
  // Runs on a worker: it waits for version-file downloads and hands the game over to play.
  MethodResult<void> downloadConfiguration(
      const quillmere_java::ConfigurationDownloadParams& parameters);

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
  std::shared_ptr<quillmere_java::ConfigurationManager> configurationManager;
  std::shared_ptr<SettingsManager> settingsManager;
  std::shared_ptr<quillmere_java::PreferencesManager> preferencesManager;
  std::shared_ptr<quillmere_java::GameVersionManager> versionManager;
  std::shared_ptr<quillmere_java::JavaGameController> javaGameController;
  // Runs the manifest fetches that "onInternetStateChange" asks for, off the page's thread.
  std::unique_ptr<threadpool::Executer> versionFetchWorker;
  // The process's secrets ("QML|..."), and the accounts controller over them; both only in the
  // browser process with a task-queue worker.
  std::shared_ptr<io::ISecureTokenStorage> tokenStorage;
  std::shared_ptr<UnifiedAccounts> accounts;
  std::shared_ptr<ProductManager> productManager;
  std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi;
  // The client of the launcher's store edition; made in the browser process, initialized by
  // start.
  std::shared_ptr<io::gamecore::IGamecoreClientApi> gamecoreClientApi;
  // Where the patch installer's telemetry goes; empty until the telemetry sender is built in.
  TelemetryCallback telemetrySender;
  // Made by the first update check with an address; guarded by msiPatchLock, since two checks
  // may run at once on the worker pool.
  std::mutex msiPatchLock;
  std::shared_ptr<lanyte::MSIPatchInstaller> msiPatchInstaller;

  // Made last, in the browser process only.
  std::shared_ptr<SkinManager> skinManager;
  // The accounts controller, when there is one (or what a test sets); read by worker methods.
  std::shared_ptr<QMTokenProvider> qmTokenProvider;

 private:
  // Creates and starts the patch installer unless one exists.
  void ensurePatchInstaller(const std::string& manifestUrl);
  enum class VotingAction { Get, Set };
  struct VotingCall {
    std::string authorization;  // the QM token's header, sent unchanged
    std::string uri;            // the voting service's base address
  };
  // The QM token as the accounts have it, else a refreshed one.
  std::optional<io::franchiseservices::QMTokenResponse> obtainQMToken();
  // The token and, waiting for discovery, the voting address; the method's error without one.
  std::optional<MethodError> prepareVoting(VotingAction action, VotingCall& call);

  // What a page-supplied path is used for: a write is confined more narrowly than an open.
  enum class PathUse { Open, Write };
  // FORBIDDEN_PATH unless `path` is rooted and lies, after every link, inside a root of `use`.
  std::optional<MethodError> checkPagePath(const varnok::filesystem::path& path, PathUse use);
};

}  // namespace controller

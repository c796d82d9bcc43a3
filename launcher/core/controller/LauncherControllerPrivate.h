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
#include "launcher/core/io/franchiseservices/FranchiseSession.h"

namespace util {
class KeyValueStore;
}
namespace threadpool {
class Executer;
}
namespace model::quillmere_java {
struct GameVersionInfo;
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
          std::shared_ptr<io::gamecore::GamecoreApi> gamecore, bool isActive);
  ~Private() override;

  void registerMethods();
  void registerGeneralMethods();
  void registerAccountMethods();
  void registerConfigurationMethods();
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
  MethodResult<GamecoreClientInstallResult> gamecoreLauncherInstallState();
  MethodResult<void> launchGamecoreLauncher();
  std::future<MethodResult<void>> openPlatformReviewDialog();
  std::future<MethodResult<CommunityVotes>> getCommunityVotes(const CommunityVotes& parameters);
  std::future<MethodResult<void>> setCommunityVotes(const CommunityVotes& parameters);

  // Product methods.
  MethodResult<void> setProductLibraryDir(const DirParam& parameters);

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
  std::shared_ptr<ProductManager> productManager;
  std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi;
  // Made last, in the browser process only.
  std::shared_ptr<SkinManager> skinManager;
  // Set by whoever owns the accounts; read by worker methods.
  std::shared_ptr<QMTokenProvider> qmTokenProvider;

 private:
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

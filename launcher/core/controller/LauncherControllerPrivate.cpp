/*
 * Builds the launcher controller's private state, binds method names to its handlers and takes the
 * state down again. An inactive object keeps its arguments and placeholder callbacks and leaves
 * the managers it would make null, while an active one starts the event thread and builds the
 * managers on top of it, each after those it is given. Registration is a separate step after
 * construction, split by topic, and covers names whose manager is absent, so such calls still get
 * an answer. Destruction releases what posts to the event thread before stopping it.
 */
#include "launcher/core/controller/LauncherControllerPrivate.h"

#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/EventThread.h"
#include "common/src/threading/Executer.h"
#include "launcher/core/controller/AccountParameters.h"
#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/controller/SettingsManager.h"
#include "launcher/core/controller/javagame/JavaGameController.h"
#include "launcher/core/controller/SkinParameters.h"
#include "launcher/core/io/gamecore/GamecoreClientApi.h"
#include "launcher/core/lanyte/MSIPatchInstaller.h"
#include "launcher/core/controller/profiles/ConfigurationManager.h"
#include "launcher/core/controller/profiles/PreferencesManager.h"
#include "launcher/core/controller/skins/SkinManager.h"
#include "launcher/core/controller/versions/GameVersionManager.h"
#include "launcher/core/controller/accounts/UnifiedAccounts.h"
#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/utils/KeyValueStore.h"

namespace controller {
namespace {

constexpr auto kUiStateSaveDelay = std::chrono::seconds(5);

}  // namespace

// The file system is kept by reference and has to outlive this object. Most other arguments are
// moved into members, so the body must use netQueue, workDir or productManager, not the emptied
// parameters. The worker and configFile have no member: they are passed on to the accounts and
// preferences managers.
LauncherController::Private::Private(varnok::filesystem::base_filesystem& fs,
                                     varnok::filesystem::path work,
                                     std::optional<varnok::filesystem::path> lock,
                                     std::optional<std::string> configFile,
                                     std::shared_ptr<ProductManager> products,
                                     std::shared_ptr<varnok::net::NetQueue> queue,
                                     std::shared_ptr<io::xasync::TaskQueueWorker> worker,
                                     std::shared_ptr<io::gamecore::GamecoreApi> gamecore,
                                     bool isActive)
    : filesystem(fs),
      netQueue(std::move(queue)),
      eventThread(EventThread::create()),
      workDir(std::move(work)),
      lockDir(std::move(lock)),
      extractFileCallback([](const std::string&, const varnok::filesystem::path&) {
        // A placeholder until a real callback is set: the caller gets an error text, where an
        // empty std::function would throw std::bad_function_call. The callbacks for custom events,
        // closing and opening the main window have no such default and start empty.
        return std::optional<std::string>("No extraction method set");
      }),
      showLogWindowCallback([](unsigned int) {}),
      closeWindowCallback([] {}),
      productManager(std::move(products)),
      gamecoreApi(std::move(gamecore)) {
  QUILL_LOG_BREADCRUMB(Info, startup) << "Constructing launcher controller with workDir: "
                                      << workDir << ", isActive: " << isActive;
  // Everything made below stays null in an inactive object, so handlers have to test a pointer
  // such as javaGameController before using it. The event thread object exists by now but is not
  // started.
  if (!isActive)
    return;
  // Started before the store, settings, accounts and skin managers receive it, so it is already
  // running when they post to it.
  eventThread->start();
  gamecoreClientApi = std::make_shared<io::gamecore::GamecoreClientApiWin32>();
  configurationManager = std::make_shared<quillmere_java::ConfigurationManager>();
  uiStateStore = std::make_shared<util::KeyValueStore>(
      filesystem, eventThread, workDir / "launcher_ui_state.json", kUiStateSaveDelay,
      std::string());
  settingsManager = std::make_shared<SettingsManager>(filesystem, eventThread, workDir);
  settingsManager->subscribe();
  // The sign-in library runs its completions on the task-queue worker: without one there is
  // no identity, and the account methods answer that their controller is missing.
  if (worker) {
    tokenStorage = io::createSecureTokenStorage("QML");
    accounts = std::make_shared<UnifiedAccounts>(&filesystem, eventThread, workDir, netQueue,
                                                 tokenStorage, std::move(worker), gamecoreApi);
    accounts->init();
    // A second owner of the same object, seen through its base type. The destructor therefore has
    // to reset both pointers before the accounts controller can go.
    qmTokenProvider = accounts;
  }
  // Takes the configuration manager by reference, so that one must be made first. The member order
  // also destroys the preferences manager before it.
  preferencesManager = std::make_shared<quillmere_java::PreferencesManager>(
      filesystem, workDir, *configurationManager, std::move(configFile));
  versionManager = std::make_shared<quillmere_java::GameVersionManager>(filesystem, workDir, netQueue);
  // These are plain pointers to members, not shares in them. They must point at the members rather
  // than at the moved-from parameters, and all four members are declared earlier, so they are
  // destroyed after this controller.
  javaGameController = std::make_shared<quillmere_java::JavaGameController>(
      versionManager.get(), &filesystem, &workDir, &lockDir);
  versionFetchWorker = std::make_unique<threadpool::Executer>("versionFetch", 1);
  if (productManager) {
    ProductManager::ReleaseSelection selection;
    {
      // Only read from, and released at the end of the block, so the settings are not held while
      // the product states load.
      model::LauncherSettings::WriteAccess settings;
      // With a stored device id of "abc" the selection becomes {"abc", CONTROLLED_EXPERIMENT};
      // without one it keeps its default values.
      if (const auto& deviceId = settings.peek().deviceId)
        selection = {*deviceId, lanyte::SelectionStrategy::CONTROLLED_EXPERIMENT};
    }
    // The states are loaded on this thread before startRunThread is called below.
    productManager->loadProductStates(selection);
  }
  SettingsManager::publishAvailableChannels();
  if (productManager)
    productManager->startRunThread();
  skinManager = std::make_shared<SkinManager>(filesystem, eventThread, workDir, netQueue);
  skinManager->init();
}

// Member destruction alone would come too late for these objects, because it starts after this
// body and the body already stops the event thread. In an inactive object the resets act on null
// pointers and do nothing.
LauncherController::Private::~Private() {
  // Temporary accounts are logged out while the event thread still runs.
  qmTokenProvider.reset();
  accounts.reset();
  // A running fetch ends before the managers it uses go.
  versionFetchWorker.reset();
  // The savers and the settings go before the event thread they post to stops.
  skinManager.reset();
  uiStateStore.reset();
  settingsManager.reset();
  // The remaining managers made by the constructor are destroyed after this point. None of them
  // was handed the event thread; a new one that posts to it needs its own reset above.
  eventThread->stop();
}

// Call this once a std::shared_ptr owns the object, not from the constructor: until then
// weak_from_this() yields an empty pointer, and the registrations below that pass it would be tied
// to no object.
void LauncherController::Private::registerMethods() {
  registerGeneralMethods();
  registerAccountMethods();
  registerConfigurationMethods();
  registerProductMethods();
  reflection::registerType<std::string>();
  reflection::registerType<std::vector<std::string>>();
  reflection::registerType<std::map<std::string, std::vector<std::string>>>();
}

// The string is the name a caller uses and is independent of the C++ name, so renaming a handler
// must leave it unchanged.
void LauncherController::Private::registerGeneralMethods() {
  registerMethod("checkForUpdates", &Private::checkForUpdates);
  // Not a worker method; its answer waits on a thread of its own for the opener.
  controller::registerMethod(false, weak_from_this(), *this, "openDirectory", &Private::openDirectory);
  registerMethod("openFile", &Private::openFile);
  registerMethod("sanitizeCrashFile", &Private::sanitizeCrashFile);
  registerMethod("extractFile", &Private::extractFile);
  registerMethod("getAvailableSpace", &Private::getAvailableSpace);
  registerMethod("clearInstance", &Private::clearInstance);
  registerMethod("showLog", &Private::showLog);
  registerMethod("closeMainWindow", &Private::closeMainWindow);
  registerMethod("getStore", &Private::getStore);
  registerMethod("setStore", &Private::setStore);
  registerMethod("clearStore", &Private::clearStore);
  registerMethod("setLocale", &Private::setLocale);
  registerMethod("setChannel", &Private::setChannel);
  registerMethod("setDisableGPU", &Private::setDisableGPU);
  registerMethod("setUseArm64Jre", &Private::setUseArm64Jre);
  registerMethod("setVolume", &Private::setVolume);
  registerMethod("getAvailableVolumeSpace", &Private::getAvailableVolumeSpace);
  registerMethod("installMSIPatch", &Private::installMSIPatch);
  registerMethod("onInternetStateChange", &Private::onInternetStateChange);
  registerMethod("gamecoreLauncherInstallState", &Private::gamecoreLauncherInstallState);
  registerMethod("launchGamecoreLauncher", &Private::launchGamecoreLauncher);
  registerMethod("openPlatformReviewDialog", &Private::openPlatformReviewDialog);
  registerMethod("reportLatency", &Private::reportLatency);
  registerMethod("getCommunityVotes", &Private::getCommunityVotes);
  registerMethod("setCommunityVotes", &Private::setCommunityVotes);
}

// Answered by the accounts controller; without one (another process, no worker) each call
// answers EMPTY_CONTROLLER.
void LauncherController::Private::registerAccountMethods() {
  // A static call, so it also works when accounts is null.
  UnifiedAccounts::registerMethods(*this, accounts);
}

void LauncherController::Private::registerConfigurationMethods() {
  using namespace quillmere_java;
  registerMethod("createConfiguration", &Private::createConfiguration);
  registerMethod("duplicateConfiguration", &Private::duplicateConfiguration);
  registerMethod("deleteConfiguration", &Private::deleteConfiguration);
  registerMethod("updateConfiguration", &Private::updateConfiguration);
  // The leading true marks a worker method. The handler waits for its downloads inside the call
  // and returns a plain result, so on the UI thread it would block the page.
  controller::registerMethod(true, weak_from_this(), *this, "downloadConfiguration",
                             &Private::downloadConfiguration);
  registerMethod("updateConfigurationData", &Private::updateConfigurationData);
  controller::registerMethod(true, weak_from_this(), *this, "requestFullVersionInfo",
                             &Private::requestFullVersionInfo);
  // Without a skin manager (outside the browser process) they answer EMPTY_CONTROLLER.
  SkinManager::registerMethods(*this, skinManager);
}

// The actions that complete through a future run on a worker.
void LauncherController::Private::registerProductMethods() {
  registerMethod("launchProduct", &Private::launchProduct);
  registerMethod("installProduct", &Private::installProduct);
  registerMethod("removeProduct", &Private::removeProduct);
  // Returns its result directly, as pauseDownload and setProductLibraryDir do, while the other
  // product handlers return futures; registerMethod accepts both forms.
  registerMethod("updateProductInfo", &Private::updateProductInfo);
  registerMethod("repairProduct", &Private::repairProduct);
  registerMethod("pauseDownload", &Private::pauseDownload);
  registerMethod("resumeDownload", &Private::resumeDownload);
  registerMethod("cancelDownload", &Private::cancelDownload);
  registerMethod("setProductLibraryDir", &Private::setProductLibraryDir);
}

}  // namespace controller

/*
 * Passes the launcher's public calls on to one shared `Private` object, which holds the managers,
 * the UI callbacks and the method table. The product manager, the accounts, the Java-game
 * controller and the store-app client may each be absent; a call that needs one then does nothing
 * or answers false. The setters have to run before start(), because signing in and product
 * launches begin to use the callbacks there. The launcher type and the update manifest address
 * belong to the process, not to an object, and sit in plain variables without a lock.
 */
#include "launcher/core/controller/LauncherController.h"

#include <utility>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/LauncherControllerPrivate.h"
#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/io/gamecore/GamecoreClientApi.h"
#include "launcher/core/controller/javagame/JavaGameController.h"
#include "launcher/core/controller/accounts/UnifiedAccounts.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

namespace controller {
namespace {

// Written by the bootstrapper's entry points during start-up, before other threads run.
int launcherType = 0;
// Empty means that no address is set; an empty string is never stored, so readers need only one
// test.
std::optional<std::string> updateManifestUrl;

}  // namespace

// Registration is a separate step because it binds each method to a weak pointer to `Private`.
// weak_from_this() gives an empty pointer until make_shared has returned, so registering inside
// `Private`'s constructor would leave methods that can only answer EMPTY_CONTROLLER.
LauncherController::LauncherController(varnok::filesystem::base_filesystem& filesystem,
                                       varnok::filesystem::path workDir,
                                       std::optional<varnok::filesystem::path> lockDir,
                                       std::optional<std::string> configFile,
                                       std::shared_ptr<ProductManager> productManager,
                                       std::shared_ptr<varnok::net::NetQueue> netQueue,
                                       std::shared_ptr<io::xasync::TaskQueueWorker> worker,
                                       std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi,
                                       bool isActive)
    : d(std::make_shared<Private>(filesystem, std::move(workDir), std::move(lockDir),
                                  std::move(configFile), std::move(productManager), std::move(netQueue),
                                  std::move(worker), std::move(gamecoreApi), isActive)) {}

// This drops only one share of `Private`. A method call in progress holds its own share, taken by
// the invoker, so `Private` may live on until that call returns.
LauncherController::~LauncherController() {
  QUILL_LOG(Debug) << "~LauncherController";
}

void LauncherController::registerMethods() {
  d->registerMethods();
}

// The callback has two holders. The product manager has to get it first, as a copy: after the
// std::move below, `callback` could be empty.
void LauncherController::setCanCloseCallback(std::function<void()> callback) {
  if (d->productManager)
    d->productManager->setCanCloseCallback(callback);
  d->canCloseCallback = std::move(callback);
}

void LauncherController::setOpenMainWindowCallback(std::function<void()> callback) {
  if (d->productManager)
    d->productManager->setOpenMainWindowCallback(callback);
  d->openMainWindowCallback = std::move(callback);
}

// Dropped in the processes that have no profile launch controller.
void LauncherController::setStartJavaGameCallback(
    std::function<void(const JavaLaunchConfiguration&, unsigned int)> callback) {
  if (d->javaGameController)
    d->javaGameController->setStartGameCallback(std::move(callback));
}

void LauncherController::setExtractFileCallback(
    std::function<std::optional<std::string>(const std::string&,
                                             const varnok::filesystem::path&)>
        callback) {
  d->extractFileCallback = std::move(callback);
}

void LauncherController::setShowLogWindowCallback(std::function<void(unsigned int)> callback) {
  d->showLogWindowCallback = std::move(callback);
}

void LauncherController::setCloseWindowCallback(std::function<void()> callback) {
  d->closeWindowCallback = std::move(callback);
}

void LauncherController::setXalWebViewFactory(
    std::function<std::shared_ptr<client::XalWebView>(const std::string&)> factory) {
  // The accounts side calls with a string by value, so a small lambda adapts the call. It owns the
  // factory, which therefore lives as long as the lambda is kept.
  if (d->accounts)
    d->accounts->setXalWebViewFactory(
        [factory = std::move(factory)](std::string startUrl) { return factory(startUrl); });
}

void LauncherController::setCleanupXalCookiesCallback(std::function<void()> callback) {
  if (d->accounts)
    d->accounts->setCleanupXalCookiesCallback(std::move(callback));
}

void LauncherController::setSendCustomEventCallback(
    std::function<void(const std::string&)> callback) {
  if (d->accounts)
    d->accounts->setSendCustomEventCallback(callback);
  d->sendCustomEventCallback = std::move(callback);
}

void LauncherController::setQMTokenProvider(std::shared_ptr<QMTokenProvider> provider) {
  d->qmTokenProvider = std::move(provider);
}

// The early return below skips the rest when there is no product manager, so a step that does not
// need one must be placed before it.
void LauncherController::start() {
  if (d->gamecoreClientApi)
    d->gamecoreClientApi->initialize();
  if (d->accounts)
    d->accounts->silentLogon();
  if (!d->productManager)
    return;
  // Holds a weak pointer because a shared one would close a ring: this object owns `Private`,
  // which holds the product manager, which keeps the callback. For weak_from_this() to work, a
  // shared pointer must own this object before start() is called.
  d->productManager->setLaunchedCallback([weak = weak_from_this()] {
    {
      // The inner block ends the access to the profiles before the window is closed, so the UI
      // host's callback does not run while they are held. The setting is read at every launch, so
      // a change needs no restart.
      model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
      if (profiles.peek().settings.keepLauncherOpen)
        return;
    }
    if (const auto self = weak.lock()) {
      self->closeMainWindow();
      return;
    }
    QUILL_LOG_BREADCRUMB(Warning, shutdown)
        << "Controller instance missing, request to close main window ignored";
  });
}

void LauncherController::shutdown() {
  if (d->productManager)
    d->productManager->shutdown();
  if (d->accounts)
    d->accounts->reportServicesLatency();
}

std::vector<std::shared_ptr<const MethodInfo>> LauncherController::getMethods() const {
  return d->getMethods();
}

std::shared_ptr<const MethodInfo> LauncherController::findMethod(const std::string& name) const {
  return d->findMethod(name);
}

bool LauncherController::hasActiveGame() const {
  return d->productManager && d->productManager->hasActiveGame();
}

void LauncherController::checkCanClose() {
  if (d->canCloseCallback)
    d->canCloseCallback();
}

void LauncherController::openMainWindow() {
  if (d->openMainWindowCallback)
    d->openMainWindowCallback();
}

// Uses the method the page calls; that method can only answer success, so its result is dropped.
void LauncherController::closeMainWindow() {
  (void)d->closeMainWindow();
}

void LauncherController::showLogWindow(unsigned int gameInstanceId) {
  d->showLogWindowCallback(gameInstanceId);
}

void LauncherController::postTelemetryEvent(const std::string& eventName,
                                            io::quillmereservices::PrivacyTagEnterprise tag,
                                            Json::Value data) {
  if (d->accounts)
    d->accounts->postTelemetryEvent(eventName, tag, std::move(data));
}

varnok::filesystem::path LauncherController::getWorkDir() const {
  return d->workDir;
}

std::optional<varnok::filesystem::path> LauncherController::getLockDir() const {
  return d->lockDir;
}

varnok::filesystem::base_filesystem& LauncherController::getFilesystem() const {
  return d->filesystem;
}

std::shared_ptr<varnok::net::NetQueue> LauncherController::getNetQueue() const {
  return d->netQueue;
}

std::shared_ptr<EventThread> LauncherController::getEventThread() const {
  return d->eventThread;
}

int LauncherController::getLauncherType() {
  return launcherType;
}

void LauncherController::setLauncherType(int type) {
  launcherType = type;
}

std::optional<std::string> LauncherController::getUpdateManifestUrl() {
  return updateManifestUrl;
}

// Null is tested before the first character is read. The text is copied into the string, so the
// caller may free its buffer afterwards.
void LauncherController::setUpdateManifestUrl(const char* url) {
  if (url == nullptr || *url == '\0')
    updateManifestUrl.reset();
  else
    updateManifestUrl = url;
}

}  // namespace controller

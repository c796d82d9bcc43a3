/*
 * Runs the UI host from engine start to the end of the message loop. Initialize publishes the
 * context, starts the engine, creates the window manager and the model sync, and starts the
 * controller last, when everything its callbacks reach is in place. Each request to close comes to
 * CheckApplicationClose, which decides on the UI thread whether to go on or to call Shutdown.
 * Shutdown takes the parts down in a fixed order and then ends the loop.
 */
#include "launcher/cef_ui/MainContext.h"

#include <mutex>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/Executer.h"
#include "launcher/browser/Browser.h"
#include "launcher/browser/ResourceManager.h"
#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/CachedContentProvider.h"
#include "launcher/cef_ui/InternetProbeProvider.h"
#include "launcher/cef_ui/PackagedUiProvider.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "launcher/cef_ui/BrowserSync.h"
#include "launcher/cef_ui/bridge/InternetStateScript.h"
#include "launcher/cef_ui/bridge/SyncedModels.h"

namespace client {

namespace {

// Not recursive: code that holds it must not call MainContext::Get().
std::mutex contextMutex;
std::weak_ptr<MainContext> currentContext;  // Guarded by contextMutex.

constexpr char kProviderPrefix[] = "varnok://";

// Looks the context up when it runs, so the window manager and posted tasks can keep this function
// without keeping the context alive.
void checkApplicationClose() {
  if (auto context = MainContext::Get()) {
    context->CheckApplicationClose();
  } else {
    QUILL_LOG_BREADCRUMB(Warning, messaging)
        << "Request to check if application can close ignored due to missing main context";
  }
}

}  // namespace

MainContext::MainContext(LauncherCore core, varnok::filesystem::base_filesystem& filesystem)
    : core_(std::move(core)),
      filesystem_(filesystem),
      executer_(std::make_shared<threadpool::Executer>("ClientHandler", 2)) {}

MainContext::~MainContext() = default;

// Returns null before initialization and after the context is destroyed. The caller's pointer
// keeps the context alive while it is used.
std::shared_ptr<MainContext> MainContext::Get() {
  std::lock_guard lock(contextMutex);
  return currentContext.lock();
}

void MainContext::InitializeWithoutEngineForTesting() {
  std::lock_guard lock(contextMutex);
  currentContext = weak_from_this();
  windowManager_ = std::make_shared<RootWindowManager>(checkApplicationClose);
  ui::BrowserSync::start([] { return ui::BrowserSync::Sender(); });
}

bool MainContext::Initialize(const browser::Engine::Settings& settings) {
  {
    // The lock covers only the assignment, because the steps below can reach Get(), which takes
    // the same mutex. The context must already be owned by a shared pointer, or weak_from_this()
    // gives an empty one.
    std::lock_guard lock(contextMutex);
    currentContext = weak_from_this();
  }
  // A version mismatch is only reported; the engine is still started, and its own result decides
  // whether to go on.
  if (!browser::Engine::versionMatchesBuild()) {
    QUILL_LOG_BREADCRUMB(Error, startup) << "CEF version: " << browser::Engine::versionText();
    QUILL_REPORT(Error) << "Invalid CEF library version. Expected " << browser::Engine::buildVersionText()
                        << ", found: " << browser::Engine::versionText() << ".";
  }
  // On failure the context stays published but has no window manager, so requests that need one
  // are ignored with a Warning.
  if (!browser::Engine::initialize(settings)) {
    QUILL_LOG_BREADCRUMB(Fatal, startup) << "CefInitialize failed.";
    QUILL_REPORT(Fatal) << "CEF failed to initialize.";
    return false;
  }
  QUILL_LOG(Info) << "CEF initialized successfully.";
  QUILL_LOG(Info) << "CEF version: " << browser::Engine::versionText();
  windowManager_ = std::make_shared<RootWindowManager>(checkApplicationClose);
  {
    std::lock_guard lock(extractionMutex_);
    extractionProvider_ = std::make_unique<PackagedUiProvider>(kProviderPrefix, filesystem_);
  }
  StartModelSync();
  if (core_.start) core_.start();
  return true;
}

void MainContext::StartModelSync() {
  // The chain from context to browser is followed each time a sender is asked for, since the main
  // window can come and go. A missing link gives an empty sender.
  ui::BrowserSync::start([]() -> ui::BrowserSync::Sender {
    auto context = Get();
    auto manager = context ? context->GetRootWindowManager() : nullptr;
    auto window = manager ? manager->GetMainWindow() : nullptr;
    auto* browser = window ? window->GetBrowser() : nullptr;
    if (!browser) return {};
    return browser->sender();
  });
  QUILL_LOG(Debug) << "Sync render data.";
  ui::BrowserSync::ensureRunning();
  ui::forEachSyncedModel([this]<class T>(int, std::string_view) {
    // The listener ignores the model it is given and only makes sure the sync is running. The
    // subscriptions are kept until Shutdown clears them.
    modelListeners_.push_back(T::subscribe(
        [](const T&) {
          QUILL_LOG(Debug) << "Sync render data.";
          ui::BrowserSync::ensureRunning();
        },
        false));
  });
}

std::optional<model::LaunchError> MainContext::ExtractFile(
    const std::string& entry, const varnok::filesystem::path& destination) {
  // Held for the whole extraction, so Shutdown waits for a running one before it destroys the
  // provider.
  std::lock_guard lock(extractionMutex_);
  if (!extractionProvider_) {
    // After shutdown an extraction must not look like it worked.
    return model::LaunchError(model::LaunchErrors::CANT_COPY_FILE)
        .setFile(destination, filesystem_)
        .setName(entry)
        .addDetails("UI isn't available yet.");
  }
  return extractionProvider_->extractFile(entry, destination);
}

void MainContext::SetupResourceManager(browser::ResourceManager& manager) {
  // Each resource manager gets providers of its own, separate from the extraction provider, so
  // extractionMutex_ isn't needed here.
  manager.AddProvider(std::make_unique<PackagedUiProvider>(kProviderPrefix, filesystem_), 50,
                      "local_launcher_ui");
  manager.AddProvider(std::make_unique<CachedContentProvider>(
                          CachedContentProvider::defaultBaseUrl(), filesystem_, core_.netQueue.lock()),
                      50, "cached_launcher_content");
  manager.AddProvider(std::make_unique<InternetProbeProvider>(
                          ui::InternetStateScript::serverRoot(CachedContentProvider::defaultBaseUrl()),
                          core_.netQueue.lock()),
                      50, "internet_probe");
}

// Open windows come first, even after a request to quit. Without windows, a pending or active game
// gives HideLauncher, but the same state with quitRequested gives Shutdown.
MainContext::CloseDecision MainContext::decideClose(bool windowsOpen, bool gameStartPending,
                                                    bool hasActiveGame, bool quitRequested) {
  if (windowsOpen) return CloseDecision::ShowLauncher;
  if (!quitRequested && (gameStartPending || hasActiveGame)) return CloseDecision::HideLauncher;
  return CloseDecision::Shutdown;
}

void MainContext::CheckApplicationClose() {
  QUILL_LOG(Debug) << "CheckApplicationClose";
  if (!browser::UiThread::isCurrent()) {
    browser::UiThread::post(checkApplicationClose);
    return;
  }
  // A missing window manager counts as no windows, and an unset core function as no game, so a
  // context that is only partly set up can still shut down.
  const bool windowsOpen = windowManager_ && !windowManager_->HasNoWindows();
  const bool pending = core_.gameStartPending && core_.gameStartPending();
  const bool active = core_.hasActiveGame && core_.hasActiveGame();
  switch (decideClose(windowsOpen, pending, active, quitRequested_)) {
    case CloseDecision::ShowLauncher:
      QUILL_LOG_BREADCRUMB(Info, startup) << "Showing launcher!";
      break;
    case CloseDecision::HideLauncher:
      QUILL_LOG_BREADCRUMB(Info, shutdown) << "Hiding launcher!";
      break;
    case CloseDecision::Shutdown:
      QUILL_LOG_BREADCRUMB(Info, shutdown) << "Will shutdown!";
      Shutdown();
      break;
  }
}

void MainContext::Shutdown() {
  QUILL_LOG(Debug) << "Shutdown.";
  // Sent first, while the core still has a controller to pass it to.
  if (core_.postTelemetryEvent) core_.postTelemetryEvent("core_dll_shutdown_begins", LauncherCore::kSupportData, "null");
  // No call waits past this point: each is answered before the page's sync ends.
  methodWaits_.stop();
  // The listeners go before the sync ends, so that a model change doesn't ask a finished sync to
  // run again.
  modelListeners_.clear();
  ui::BrowserSync::shutdown();
  {
    std::lock_guard lock(extractionMutex_);
    extractionProvider_.reset();
  }
  // Taken out first, so that nothing the closing windows report finds a manager half gone.
  auto manager = std::move(windowManager_);
  manager.reset();
  // The controller is shut down after the windows are gone and while the core still holds it.
  // Emptying the core then releases the controller and the game controller its functions captured.
  if (core_.shutdown) core_.shutdown();
  core_ = LauncherCore{};
  QUILL_LOG(Debug) << "CefQuitMessageLoop";
  // Comes last, so that the teardown above is complete before the message loop is told to end.
  browser::UiThread::quit();
}

}  // namespace client

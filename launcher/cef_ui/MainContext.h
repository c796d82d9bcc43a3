#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/src/filesystem/path.h"
#include "launcher/browser/Engine.h"
#include "launcher/cef_ui/MethodResultMessage.h"
#include "launcher/cef_ui/MethodWaits.h"
#include "launcher/core/model/Subscription.h"
#include "launcher/core/model/LaunchError.h"
#include "common/src/filesystem/path.h"

namespace varnok::filesystem {
class base_filesystem;
}
namespace threadpool {
class Executer;
}
namespace varnok::net {
class NetQueue;
}
namespace browser {
class ResourceManager;
}
class PackagedUiProvider;
class LogConsumer;

namespace client {

class RootWindowManager;

// What the UI host needs of the launcher's core, as function objects the UI host's run
// operation fills from the launcher controller. A member left empty is a part of the core that
// is missing: its questions answer "no" and its calls are dropped (method calls are answered
// with SHUTTING_DOWN). The functions may be called on the UI thread, on the "ClientHandler"
// pool and on the method waits' threads.
struct LauncherCore {
  std::function<bool()> hasActiveGame;     // a game running or a product being launched
  std::function<bool()> gameStartPending;  // a Java-game start not yet finished
  std::function<bool(const std::string& method)> runsOnWorker;
  // Whether the method's answer comes through a future (it runs on a waiting thread).
  std::function<bool(const std::string& method)> waitsForFuture;
  // Runs one call; an asynchronous method stops waiting for its future once `stop` is
  // requested, and answers SHUTTING_DOWN.
  std::function<MethodAnswer(const std::string& method, const std::string& parameterJson,
                             const std::stop_token& stop)>
      runMethod;
  // Privacy tags as the telemetry layer numbers them (4 support data, 10 system metadata).
  static constexpr int kSupportData = 4;
  static constexpr int kSystemMetadata = 10;
  std::function<void(const std::string& name, int privacyTag, const std::string& json)>
      postTelemetryEvent;
  std::function<void()> start;     // the controller's start, once the UI can be reached
  std::function<void()> shutdown;  // the controller's shutdown
  // Hands a log window's consumer to the running game instance with this id (replacing an
  // earlier one there), and takes it back from every instance; the game controller's calls.
  std::function<void(unsigned int gameInstanceId, std::shared_ptr<LogConsumer>)> attachLogConsumer;
  std::function<void(const std::shared_ptr<LogConsumer>&)> detachLogConsumer;
  // The program's network queue, which downloads the launcher content the pages load.
  std::weak_ptr<varnok::net::NetQueue> netQueue;
};

// The browser process's hub of the UI host: initialises the engine, owns the window manager,
// the pool that runs the page's long method calls, the waits for its asynchronous ones and the
// extraction provider, and decides
// whether the launcher quits or stays in the background when its last window has closed.
// Owned by the UI host (ui::CefUI); reached from any thread through Get(). Initialize and
// Shutdown on the UI thread.
class MainContext : public std::enable_shared_from_this<MainContext> {
 public:
  static constexpr unsigned int kBackgroundColor = 0xFF1E1E1E;

  MainContext(LauncherCore core, varnok::filesystem::base_filesystem& filesystem);
  ~MainContext();

  // The context once initialised, until it is destroyed; empty otherwise. Any thread.
  static std::shared_ptr<MainContext> Get();

  // Starts the engine with `settings`, creates the window manager and the extraction provider
  // and starts the core. False, reported at Fatal, when the engine cannot start (no display).
  bool Initialize(const browser::Engine::Settings& settings);

  // Makes the context reachable through Get() with a window manager, without starting the
  // engine: for tests of what needs no display.
  void InitializeWithoutEngineForTesting();

  // Null before initialisation and after shutdown. UI thread.
  std::shared_ptr<RootWindowManager> GetRootWindowManager() const { return windowManager_; }
  std::shared_ptr<threadpool::Executer> GetExecuter() const { return executer_; }
  // Where the page's asynchronous method calls wait for their answers. Any thread.
  MethodWaits& GetMethodWaits() { return methodWaits_; }
  const LauncherCore& core() const { return core_; }
  varnok::filesystem::base_filesystem& filesystem() const { return filesystem_; }
  // The launcher's work directory, where the page may have folders made; set before Initialize.
  void SetWorkDirectory(varnok::filesystem::path directory) { workDirectory_ = std::move(directory); }
  const varnok::filesystem::path& workDirectory() const { return workDirectory_; }
  static unsigned int GetBackgroundColor() { return kBackgroundColor; }

  // Copies one file of the packed UI (the controller's extract-file request); an error when
  // the UI is not loaded, or after shutdown. Any thread.
  std::optional<model::LaunchError> ExtractFile(const std::string& entry,
                                                const varnok::filesystem::path& destination);

  // Adds the providers of the launcher's pages to a new browser's resource manager.
  void SetupResourceManager(browser::ResourceManager& manager);

  // The close decision when no window is left. Any thread (posts itself to the UI thread).
  void CheckApplicationClose();

  // The launcher was asked to quit (SIGTERM, SIGINT): once its windows are closed it shuts
  // down, whatever the games did. Any thread.
  void RequestQuit() { quitRequested_ = true; }

  enum class CloseDecision { ShowLauncher, HideLauncher, Shutdown };
  // Open windows keep the launcher; without windows a pending game start or an active game
  // hides it, unless a quit was asked; otherwise it shuts down. A crashed game instance does
  // not keep a windowless launcher alive: nothing could clear it. Pure.
  static CloseDecision decideClose(bool windowsOpen, bool gameStartPending, bool hasActiveGame,
                                   bool quitRequested);

  // Starts sending the models to the main window's page, now and after every change.
  void StartModelSync();

  // Answers the method calls still waiting (SHUTTING_DOWN, while the page can still hear it),
  // releases everything but the pool, shuts the core down and ends the message loop.
  void Shutdown();

 private:
  LauncherCore core_;
  varnok::filesystem::base_filesystem& filesystem_;
  varnok::filesystem::path workDirectory_;
  std::shared_ptr<threadpool::Executer> executer_;
  // After core_, so that its waits end while the core is still there.
  MethodWaits methodWaits_;
  std::shared_ptr<RootWindowManager> windowManager_;
  std::mutex extractionMutex_;
  std::unique_ptr<PackagedUiProvider> extractionProvider_;  // Guarded by extractionMutex_.
  // One listener per synced model: a change starts the page's model sync.
  std::vector<model::Subscription> modelListeners_;
  std::atomic<bool> quitRequested_{false};
};

}  // namespace client

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/controller/TelemetryCallback.h"

class EventThread;
struct JavaLaunchConfiguration;
namespace varnok::net {
class NetQueue;
}
namespace io::xasync {
class TaskQueueWorker;
}
namespace io::gamecore {
class GamecoreApi;
}
namespace client {
class XalWebView;
}

namespace controller {

class ProductManager;
class QMTokenProvider;
struct MethodInfo;

// The core object of the launcher: owns the managers of the launcher's state, holds the table
// of the methods the page calls by name, and carries the callbacks through which core code asks
// the UI host for window work.
//
// The start-up code makes exactly one per process, with shared ownership. Only in the browser
// process (`isActive`) does it build the managers and load the state files; in the other
// processes it only lists the method names for the page's wrappers. Construction,
// registerMethods, the callback setters, start and shutdown run on the start-up / UI thread;
// the accessors and the game-facing operations on any thread.
class LauncherController : public std::enable_shared_from_this<LauncherController> {
 public:
  class Private;

  LauncherController(varnok::filesystem::base_filesystem& filesystem,
                     varnok::filesystem::path workDir,
                     std::optional<varnok::filesystem::path> lockDir,
                     std::optional<std::string> configFile,
                     std::shared_ptr<ProductManager> productManager,
                     std::shared_ptr<varnok::net::NetQueue> netQueue,
                     std::shared_ptr<io::xasync::TaskQueueWorker> taskQueueWorker,
                     std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi, bool isActive);
  ~LauncherController();
  LauncherController(const LauncherController&) = delete;
  LauncherController& operator=(const LauncherController&) = delete;

  // Enters every controller method into the table; right after construction, in every process.
  void registerMethods();

  // The nine UI callbacks, set once by the UI host before start(), in this order: can-close,
  // open-main-window, start-Java-game, extract-file, show-log-window, close-window, sign-in web
  // view factory, clean-up of the sign-in cookies, send-custom-event. Each callback must accept
  // being called on any thread.
  void setCanCloseCallback(std::function<void()> callback);
  void setOpenMainWindowCallback(std::function<void()> callback);
  void setStartJavaGameCallback(
      std::function<void(const JavaLaunchConfiguration&, unsigned int)> callback);
  // The returned text, when present, is the error.
  void setExtractFileCallback(
      std::function<std::optional<std::string>(const std::string& entry,
                                               const varnok::filesystem::path& destination)>
          callback);
  void setShowLogWindowCallback(std::function<void(unsigned int)> callback);
  void setCloseWindowCallback(std::function<void()> callback);
  void setXalWebViewFactory(
      std::function<std::shared_ptr<client::XalWebView>(const std::string& startUrl)> factory);
  void setCleanupXalCookiesCallback(std::function<void()> callback);
  void setSendCustomEventCallback(std::function<void(const std::string&)> callback);

  // Who answers the signed-in player's franchise session token: the accounts controller, which
  // the browser process makes when it has a task-queue worker; this replaces it (tests).
  // Without one the community-vote methods answer that there is no token. Before start().
  void setQMTokenProvider(std::shared_ptr<QMTokenProvider> provider);
  // Browser process: hands the product manager the close-main-window callback and starts what
  // runs in the background.
  void start();
  // Browser process: stops the product manager (its instances, then its thread).
  void shutdown();

  [[nodiscard]] std::vector<std::shared_ptr<const MethodInfo>> getMethods() const;
  [[nodiscard]] std::shared_ptr<const MethodInfo> findMethod(const std::string& name) const;

  // True while a game instance runs or a product is being launched; false without a product
  // manager.
  [[nodiscard]] bool hasActiveGame() const;
  // Ask the UI host to check whether the application may close, to open, close (hide) the
  // main window, and to show a game's log window. Without the UI host's callback they do
  // nothing.
  void checkCanClose();
  void openMainWindow();
  void closeMainWindow();
  void showLogWindow(unsigned int gameInstanceId);
  // Queues a telemetry event with the accounts controller's sender; dropped without one.
  void postTelemetryEvent(const std::string& eventName,
                          io::quillmereservices::PrivacyTagEnterprise tag, Json::Value data);

  [[nodiscard]] varnok::filesystem::path getWorkDir() const;
  [[nodiscard]] std::optional<varnok::filesystem::path> getLockDir() const;
  [[nodiscard]] varnok::filesystem::base_filesystem& getFilesystem() const;
  [[nodiscard]] std::shared_ptr<varnok::net::NetQueue> getNetQueue() const;
  [[nodiscard]] std::shared_ptr<EventThread> getEventThread() const;

  // Process-wide values handed in by the bootstrapper during start-up, before other threads
  // run (no lock). The launcher type is 0 (the full launcher). A null or empty address clears
  // the stored one.
  static int getLauncherType();
  static void setLauncherType(int type);
  static std::optional<std::string> getUpdateManifestUrl();
  static void setUpdateManifestUrl(const char* url);

 private:
  std::shared_ptr<Private> d;
};

}  // namespace controller

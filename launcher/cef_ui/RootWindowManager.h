#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "launcher/cef_ui/RootWindow.h"

namespace client {

class LogWindow;

// Keeps every top-level window of the launcher: opens the main window (the launcher page),
// log windows and sign-in windows, sends custom events to the launcher's pages, guards closing
// during start-up, and reports when the last window is gone. Owned by the main context.
// State is touched on the UI thread only; the public operations marked "any thread" post
// themselves there, holding only a weak reference, and do nothing once the manager is gone.
class RootWindowManager : public RootWindow::Delegate,
                          public std::enable_shared_from_this<RootWindowManager> {
 public:
  static constexpr char kMainUrl[] = "varnok://launcher/index.html";
  static constexpr char kLogUrl[] = "varnok://launcher/log.html?token=";
  // The log page of a game, told the folder its "Open log folder" shows. Pure.
  static std::string LogPageUrl(unsigned int gameInstanceId, const std::string& logFolder);
  // The engine's own page about graphics, opened beside the main window when GPU debugging is
  // on (the launcher settings' or the constants' "debugGPU").
  static constexpr char kGpuUrl[] = "webkit://gpu";
  // How long after the main window opened a close waits for its page to be ready.
  static constexpr std::chrono::seconds kStartupCloseGuard{15};

  explicit RootWindowManager(std::function<void()> allWindowsClosed);
  ~RootWindowManager() override;

  // Set when a launcher page reports that it is ready; never cleared. UI thread.
  bool rendererReady = false;

  // Any thread. Shows the main window (brought to the front), creating it when none is open.
  void ShowMainWindow();
  // Any thread. Shows the log window of a game instance (brought to the front), creating it
  // when that game has none open.
  void ShowLogWindow(unsigned int gameInstanceId);
  // Any thread. Sends "CustomEvent" with `event` to every launcher and log window's page.
  void SendCustomEvent(const std::string& event);
  // Any thread. With force every window goes at once, its placement saved first.
  void CloseAllWindows(bool force);
  void CloseMainWindow();

  // Any thread. Has the main context's window manager open a sign-in window showing `url`, with
  // a context of its own and the placement stored under "xal_login", and runs `prepare` with it
  // on the UI thread before any of its notices. Off the UI thread the call waits for it, holding
  // nothing of the UI host; the answer is empty without a window manager, also when the manager
  // goes before the window could be made.
  static std::shared_ptr<RootWindow> CreateXalLoginWindow(
      const std::string& url, std::function<void(const std::shared_ptr<RootWindow>&)> prepare);

  // How many callers on other threads wait for a sign-in window now.
  static std::size_t waitingCallersForTesting();

  // UI thread. Attaches a LogWindow for `browser`'s page to the game instance `token`, when
  // `browser` is the log window opened for that very instance; a page reloaded registers again
  // and its new consumer replaces the old one. Anything else attaches nothing and warns.
  bool AttachLogConsumer(browser::Browser& browser, int token);

  std::shared_ptr<RootWindow> GetMainWindow() const { return mainWindow_; }
  const std::set<std::shared_ptr<RootWindow>>& GetLogWindows() const { return logWindows_; }
  std::shared_ptr<RootWindow> GetWindowForBrowser(int browserId) const;
  bool HasNoWindows() const { return windows_.empty(); }

  // RootWindow::Delegate
  bool CanCloseWindow() override;
  void HandleWindowClosed(const std::shared_ptr<RootWindow>& window) override;

  // The start-up guard: within the guard time after the main window opened, a close waits for
  // the page to be ready. Pure.
  static bool canCloseAt(std::chrono::steady_clock::duration sinceMainWindowOpened,
                         bool mainWindowOpened, bool rendererReady);

 private:
  // Runs `task` on the UI thread with this manager, if it still exists then.
  void onUiThread(std::function<void(RootWindowManager&)> task);
  std::shared_ptr<RootWindow> CreateRootWindow(const WindowPlacement& placement,
                                               const std::string& url);

  // The sign-in windows that callers on other threads wait for, answered empty when the manager
  // goes.
  struct PendingWindows;
  static PendingWindows& pendingWindows();
  std::shared_ptr<RootWindow> MakeXalLoginWindow(
      const std::string& url, const std::function<void(const std::shared_ptr<RootWindow>&)>& prepare);

  std::shared_ptr<RootWindow> mainWindow_;
  std::shared_ptr<RootWindow> gpuWindow_;
  std::set<std::shared_ptr<RootWindow>> windows_;
  std::set<std::shared_ptr<RootWindow>> logWindows_;
  std::map<std::shared_ptr<RootWindow>, unsigned int> logInstances_;  // the game each shows
  std::map<std::shared_ptr<RootWindow>, std::shared_ptr<LogWindow>> logConsumers_;
  bool closingSignInWindows_ = false;
  std::optional<std::chrono::steady_clock::time_point> mainWindowOpenedAt_;
  std::function<void()> allWindowsClosed_;
};

}  // namespace client

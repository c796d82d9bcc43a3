#pragma once

#include <memory>
#include <string>

#include "launcher/browser/Window.h"
#include "launcher/cef_ui/ClientHandler.h"
#include "launcher/cef_ui/WindowPlacement.h"

namespace browser {
class Browser;
class WebViewBrowser;
}

namespace client {

class PlacementStore;

// One top-level window of the launcher, its whole client area taken by one browser. Made by
// the window manager, which is its delegate and holds it until it is gone. UI thread only;
// shared ownership so that posted work can keep it alive.
class RootWindow : public ClientHandler::BowserWindowDelegate,
                   public browser::Window::Delegate,
                   public std::enable_shared_from_this<RootWindow> {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Asked on every close request; false keeps the window open.
    virtual bool CanCloseWindow() = 0;
    // The window and its browser are both gone; called once, from a posted task.
    virtual void HandleWindowClosed(const std::shared_ptr<RootWindow>& window) = 0;
  };

  static std::shared_ptr<RootWindow> Create();
  ~RootWindow() override;

  // The placement for a new window of `kind`: the stored one on this screen, else the default.
  static WindowPlacement GetPlacement(RootWindowKind kind, PlacementStore& store);

  // Creates the native window at the placement and its browser loading `url`; a sign-in
  // window's browser gets a context of its own. Shows it (maximized when the placement says).
  void Init(Delegate* delegate, const WindowPlacement& placement, const std::string& url,
            unsigned int browserBackground);

  // Later notices of the window's end reach no one (its manager is going).
  void ClearDelegate() { delegate_ = nullptr; }

  void Show(browser::Window::ShowMode mode);
  // Without force the window closes as the user would close it; with force at once.
  void Close(bool force);
  // The browser while it lives, else null.
  browser::Browser* GetBrowser() const;
  browser::WebViewBrowser* GetWebViewForTesting() const { return browser_.get(); }
  // Routes the browser's notices through `delegate`, which the window keeps alive until it is
  // replaced; null gives the window its own notices back. The delegate in place before.
  ClientHandler::BowserWindowDelegate* SetBrowserWindowDelegate(
      std::shared_ptr<ClientHandler::BowserWindowDelegate> delegate);
  // Stores the window's placement for its kind (called when its browser starts to close).
  void SavePlacement();
  RootWindowKind kind() const { return kind_; }

  // ClientHandler::BowserWindowDelegate
  void OnBrowserCreated(browser::Browser& browser) override;
  void OnBrowserClosing(browser::Browser& browser) override;
  void OnBrowserClosed(browser::Browser& browser) override;
  void OnSetAddress(const std::string& url) override;
  void OnSetTitle(const std::string& title) override;
  void OnSetFullscreen(bool fullscreen) override;
  void OnSetLoadingState(bool isLoading, bool canGoBack, bool canGoForward) override;

  // browser::Window::Delegate
  bool OnCloseRequested() override;
  void OnWindowDestroyed() override;

 private:
  RootWindow() = default;
  void NotifyGoneIfDone();

  RootWindowKind kind_ = RootWindowKind::Launcher;
  Delegate* delegate_ = nullptr;
  std::unique_ptr<browser::Window> window_;
  std::unique_ptr<ClientHandler> handler_;
  std::unique_ptr<browser::WebViewBrowser> browser_;
  std::shared_ptr<ClientHandler::BowserWindowDelegate> forwardingDelegate_;
  bool browserClosing_ = false;
  bool windowDestroyed_ = false;
  bool browserDestroyed_ = false;
  bool goneReported_ = false;
};

}  // namespace client

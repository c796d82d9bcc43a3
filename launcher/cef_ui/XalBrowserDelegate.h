#pragma once

#include <memory>
#include <string>

#include "launcher/cef_ui/ClientHandler.h"
#include "launcher/cef_ui/XalWebView.h"

namespace client {

class RootWindow;

// A sign-in window's notices on their way to its root window: it reports every address to the
// identity layer until one counts as final, and once that page has stopped loading it gives the
// window its own notices back, asks the browser to close and reports success; a window that
// goes first is reported cancelled, once. Made by CreateXalWebView; shared by the identity
// layer (as its XalWebView) and, until either end, the root window. UI thread.
class XalBrowserDelegate : public ClientHandler::BowserWindowDelegate,
                           public XalWebView,
                           public std::enable_shared_from_this<XalBrowserDelegate> {
 public:
  explicit XalBrowserDelegate(std::shared_ptr<RootWindow> rootWindow);
  ~XalBrowserDelegate() override;

  // Puts this in front of the root window's own delegate.
  void Install();

  void OnBrowserCreated(browser::Browser& browser) override;
  void OnBrowserClosing(browser::Browser& browser) override;
  void OnBrowserClosed(browser::Browser& browser) override;
  void OnSetAddress(const std::string& url) override;
  void OnSetTitle(const std::string& title) override;
  void OnSetFullscreen(bool fullscreen) override;
  void OnSetLoadingState(bool isLoading, bool canGoBack, bool canGoForward) override;

 private:
  void Restore();

  std::shared_ptr<RootWindow> rootWindow_;
  ClientHandler::BowserWindowDelegate* previous_ = nullptr;
  bool finalUrlMatched_ = false;
};

}  // namespace client

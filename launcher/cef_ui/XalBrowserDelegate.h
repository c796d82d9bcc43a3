#pragma once

#include <memory>
#include <string>
#include <vector>

#include "launcher/cef_ui/ClientHandler.h"
#include "launcher/cef_ui/XalWebView.h"

namespace client {

class RootWindow;

// A sign-in window's notices on their way to its root window: it reports every address to the
// identity layer until one counts as final, and once that page has stopped loading it gives the
// window its own notices back, asks the browser to close and reports success; a window that
// goes first is reported cancelled, once. What happens before the identity layer has attached
// its delegate is held and reported when it has. Made by CreateXalWebView; shared by the
// identity layer (as its XalWebView) and, until either end, the root window. UI thread.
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

 protected:
  // Reports what was held, on the UI thread.
  void delegateAttached() override;

 private:
  void OnAttached();
  void CheckAddress(const std::string& url);
  void Restore();
  void Finish();

  std::shared_ptr<RootWindow> rootWindow_;
  ClientHandler::BowserWindowDelegate* previous_ = nullptr;
  bool finalUrlMatched_ = false;
  bool attached_ = false;
  std::vector<std::string> heldAddresses_;  // seen before the delegate was attached
  bool loading_ = true;                     // the last loading state seen
  bool destroyed_ = false;
};

}  // namespace client

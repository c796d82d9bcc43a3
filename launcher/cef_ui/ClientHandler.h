#pragma once

#include <future>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "launcher/browser/BrowserClient.h"
#include "launcher/browser/FileDialog.h"
#include "launcher/browser/ResourceManager.h"
#include "launcher/cef_ui/WindowPlacement.h"

namespace client {

// The embedder's side of one browser of a root window: answers the page's process messages
// (only from the main frame of a launcher page in a launcher or log window, checked against
// the view the message came from), runs the controller methods the page calls, and decides on
// navigation, popups, context menus, load errors, renderer crashes and console messages.
// Owned by its root window; outlives its browser. Every hook runs on the UI thread.
class ClientHandler : public browser::BrowserClient {
 public:
  // What the handler reports to the window that owns it. UI thread.
  class BowserWindowDelegate {
   public:
    virtual ~BowserWindowDelegate() = default;
    virtual void OnBrowserCreated(browser::Browser& browser) = 0;
    virtual void OnBrowserClosing(browser::Browser& browser) = 0;
    virtual void OnBrowserClosed(browser::Browser& browser) = 0;
    virtual void OnSetAddress(const std::string& url) = 0;
    virtual void OnSetTitle(const std::string& title) = 0;
    virtual void OnSetFullscreen(bool fullscreen) = 0;
    virtual void OnSetLoadingState(bool isLoading, bool canGoBack, bool canGoForward) = 0;
  };

  // The origin of the launcher's own pages, the only ones that may talk to the core.
  static constexpr char kLauncherOrigin[] = "varnok://launcher/";
  // Raised in a page whose followed link the desktop could not open, so that the page says
  // what to open by hand.
  static constexpr char kLinkNotOpenedEvent[] = "EXTERNAL_LINK_NOT_OPENED";

  ClientHandler(BowserWindowDelegate* delegate, std::string startupUrl, RootWindowKind kind);
  ~ClientHandler() override;

  // Later notices find no delegate and do nothing.
  void DetachDelegate() { delegate_ = nullptr; }
  // Later notices go to `delegate`; the one before.
  BowserWindowDelegate* SetDelegate(BowserWindowDelegate* delegate) {
    return std::exchange(delegate_, delegate);
  }
  const std::string& startupUrl() const { return startupUrl_; }

  // Whether a message from `sender` through `browser` may reach the core.
  bool IsTrustedSender(browser::Browser& browser, const browser::MessageSender& sender) const;

  // The error page for a failed load of `failedUrl`: what failed in words, a Reload of that
  // address and a way back to `startUrl`. Pure.
  static std::string ErrorPageHtml(int code, const std::string& errorText,
                                   const std::string& failedUrl, const std::string& startUrl);
  // `html` as the data: URL the error page loads from. Pure.
  static std::string ErrorPageUrl(const std::string& html);

  // browser::BrowserClient
  void OnAfterCreated(browser::Browser& browser) override;
  bool OnProcessMessageReceived(browser::Browser& browser, const browser::MessageSender& sender,
                                const browser::ProcessMessage& message) override;
  bool OnBeforeBrowse(browser::Browser& browser, const browser::Navigation& navigation) override;
  void OnOpenElsewhere(browser::Browser& browser, const browser::Navigation& navigation) override;
  void OnLoadError(browser::Browser& browser, int code, const std::string& text,
                   const std::string& url, bool aborted) override;
  void OnConsoleMessage(browser::Browser& browser, browser::ConsoleLevel level,
                        const std::string& message, const std::string& source,
                        int line) override;
  void OnRenderProcessTerminated(browser::Browser& browser, int status) override;
  void OnRenderViewReady(browser::Browser& browser) override;
  void OnAddressChange(browser::Browser& browser, const std::string& url) override;
  void OnTitleChange(browser::Browser& browser, const std::string& title) override;
  void OnLoadingStateChange(browser::Browser& browser, bool isLoading, bool canGoBack,
                            bool canGoForward) override;
  void OnFullscreenModeChange(browser::Browser& browser, bool fullscreen) override;
  void DoClose(browser::Browser& browser) override;
  void OnBeforeClose(browser::Browser& browser) override;
  browser::ResourceManager* GetResourceManager() override { return &resourceManager_; }

 private:
  bool HandleRunMethod(browser::Browser& browser, const std::string& method, int callId,
                       const std::string& parameterJson);
  // Attaches the log page of a game's log window to that game's log.
  bool HandleRegisterLogListener(browser::Browser& browser, int token);
  // Opens the page's file dialog; the answer comes later as "open_file_dialog_callback".
  bool HandleOpenFileDialog(browser::Browser& browser, const browser::FileDialog::Request& request,
                            bool readFile);
  void HandlePostTelemetryEvent(const std::string& name, const browser::Value& value);
  void PrunePendingCalls();
  // A link the user followed, in the desktop's browser; when that fails, the page hears it.
  static void openFollowedLink(browser::Browser& browser, const std::string& url);

  std::list<std::future<void>> pendingCalls_;
  std::string startupUrl_;
  RootWindowKind kind_;
  browser::ResourceManager resourceManager_;
  BowserWindowDelegate* delegate_;
  // The address of the last error page this handler made: the only data: page allowed.
  std::string errorPageUrl_;
  // A crash on the startup page itself reloads it once, so the window is not left dead.
  bool reloadedStartupAfterCrash_ = false;
};

}  // namespace client

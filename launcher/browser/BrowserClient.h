#pragma once

#include <string>

#include "launcher/browser/ProcessMessage.h"

namespace browser {

class Browser;
class ResourceManager;

// Who sent a process message: the web-process extension's word on the frame, which the UI
// process checks against the view it came from.
struct MessageSender {
  std::string frameUrl;
  bool mainFrame = false;
};

// A navigation the page asks for.
struct Navigation {
  std::string url;
  bool backForward = false;  // history back or forward
  bool newWindow = false;    // window.open, target=_blank
  // Middle button or a modifier key: the user asked for it somewhere else.
  bool openElsewhere = false;
  // A link the user followed (a click, or Enter on it), not a script or a frame loading
  // itself. The engine does not say which frame navigates; a frame's own load is never this.
  bool userFollowedLink = false;
};

enum class ConsoleLevel { Verbose, Info, Warning, Error };

// The decisions and notices of one browser, the embedder's side of the layer. Every hook runs
// on the UI thread; the defaults change nothing. Outlives its browsers.
class BrowserClient {
 public:
  virtual ~BrowserClient() = default;

  virtual void OnAfterCreated(Browser&) {}
  // Returns whether the message was handled.
  virtual bool OnProcessMessageReceived(Browser&, const MessageSender&, const ProcessMessage&) {
    return false;
  }
  // Returns true to cancel the navigation.
  virtual bool OnBeforeBrowse(Browser&, const Navigation&) { return false; }
  // A navigation that would open a new window or be opened elsewhere; it is always cancelled.
  virtual void OnOpenElsewhere(Browser&, const Navigation&) {}
  // A failed main-frame load. `aborted`: replaced by another navigation.
  virtual void OnLoadError(Browser&, int /*code*/, const std::string& /*text*/,
                           const std::string& /*url*/, bool /*aborted*/) {}
  virtual void OnConsoleMessage(Browser&, ConsoleLevel, const std::string& /*message*/,
                                const std::string& /*source*/, int /*line*/) {}
  // The web process ended or crashed; `status` is the engine's reason.
  virtual void OnRenderProcessTerminated(Browser&, int /*status*/) {}
  // The main frame's first page of this web process was committed.
  virtual void OnRenderViewReady(Browser&) {}
  virtual void OnAddressChange(Browser&, const std::string& /*url*/) {}
  virtual void OnTitleChange(Browser&, const std::string& /*title*/) {}
  virtual void OnLoadingStateChange(Browser&, bool /*isLoading*/, bool /*canGoBack*/,
                                    bool /*canGoForward*/) {}
  virtual void OnFullscreenModeChange(Browser&, bool /*fullscreen*/) {}
  // Returns true to show the engine's menu (text selection or editable field), false for none.
  virtual bool OnBeforeContextMenu(Browser&, bool selectionOrEditable) {
    return selectionOrEditable;
  }
  virtual void DoClose(Browser&) {}
  virtual void OnBeforeClose(Browser&) {}
  // The resources for the launcher scheme; null serves nothing.
  virtual ResourceManager* GetResourceManager() { return nullptr; }
};

}  // namespace browser

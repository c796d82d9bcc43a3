#pragma once

#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/browser/ProcessMessage.h"
#include "launcher/cef_ui/bridge/BridgeMethod.h"
#include "launcher/cef_ui/bridge/ClientV8ExtensionHandler.h"
#include "launcher/cef_ui/bridge/ModelMirror.h"

namespace ui {

// The renderer side of the launcher in one web process: gives the main frame of every launcher
// page (`origin`) the global `RODedurova` with the natives and one wrapper per controller
// method, and "appData" with the model mirror; routes the launcher's messages to the extension
// handler and the mirror. Other pages and frames get nothing. The engine has no context-release
// notice: a page's new main-frame context, or the page's end, releases the one before.
//
// One per web process, made by the extension's entry with its initialisation data. Renderer
// main thread only.
class LauncherAppRenderer {
 public:
  LauncherAppRenderer(std::vector<BridgeMethod> methods, std::string origin,
                      const std::string& contentBaseUrl);
  ~LauncherAppRenderer();

  void OnBrowserCreated(WebKitWebPage* page);
  // A new script context of `frame`; `context` is the frame's default-world context.
  void OnContextCreated(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context);
  void OnContextReleased(guint64 pageId);
  bool OnProcessMessageReceived(WebKitWebPage* page, const browser::ProcessMessage& message);

  bool isLauncherPage(const char* url) const;
  // Sends from the page's main frame to the launcher.
  static void send(WebKitWebPage* page, const browser::ProcessMessage& message);

 private:
  struct PageState {
    int contextId = 0;          // 0: no launcher context now
    JSCContext* context = nullptr;  // one reference while set
    std::string url;                // of the main frame whose context this is
    std::unique_ptr<ModelMirror> mirror = std::make_unique<ModelMirror>();
  };

  // Runs the internet-state script in the main page's `context`; a throw is logged and the
  // page goes on without it.
  void runInternetStateScript(JSCContext* context);

  std::string origin_;
  std::string source_;  // the bridge's source, natives bound
  std::string internetStateScript_;
  ClientV8ExtensionHandler handler_;
  std::map<guint64, PageState> pages_;
  int nextContextId_ = 1;
};

}  // namespace ui

/*
 * Opens a sign-in window and returns the delegate placed in front of it as the caller's handle. It
 * returns null, with an error logged, when there is no main context or when the window or its
 * delegate was not made.
 */
#include "common/src/logging/LogStatements.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/PageText.h"
#include "launcher/cef_ui/RootWindow.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "launcher/cef_ui/XalBrowserDelegate.h"
#include "launcher/cef_ui/XalWebView.h"

namespace client {

std::shared_ptr<XalWebView> CreateXalWebView(const std::string& startUrl) {
  QUILL_LOG(Debug) << "Create XalWebView: startUrl=" << printableText(startUrl);
  if (!MainContext::Get()) {
    QUILL_LOG_BREADCRUMB(Error, xboxlive) << "Missing main context for url: " << printableText(startUrl);
    return nullptr;
  }
  // Made and put in front of the window on the UI thread, before the page reports anything.
  auto view = std::make_shared<std::shared_ptr<XalBrowserDelegate>>();
  auto window = RootWindowManager::CreateXalLoginWindow(startUrl, [view](const std::shared_ptr<RootWindow>& w) {
    *view = std::make_shared<XalBrowserDelegate>(w);
    (*view)->Install();
  });
  // The slot is still empty if the callback has not run.
  if (!window || !*view) {
    QUILL_LOG_BREADCRUMB(Error, xboxlive) << "No sign-in window could be made for url: "
                                          << printableText(startUrl);
    return nullptr;
  }
  return *view;
}

}  // namespace client

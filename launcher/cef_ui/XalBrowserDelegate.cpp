/*
 * Stands between a sign-in window and its former delegate: notices are passed on to previous_,
 * while addresses, loading states and the window's end also become reports to the identity layer.
 * The browser is asked to close once an address was accepted as final and loading has stopped, in
 * either order of attaching. Until the posted OnAttached has run, addresses, the loading state and
 * the window's end are only remembered, and OnAttached then catches up. The flags have no lock, so
 * they rely on the UI thread.
 */
#include "launcher/cef_ui/XalBrowserDelegate.h"

#include "common/src/logging/LogStatements.h"
#include "launcher/browser/Browser.h"
#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/PageText.h"
#include "launcher/cef_ui/RootWindow.h"

namespace client {

XalBrowserDelegate::XalBrowserDelegate(std::shared_ptr<RootWindow> rootWindow)
    : rootWindow_(std::move(rootWindow)) {
  QUILL_LOG(Debug) << "Create XalBrowserDelegate";
}

XalBrowserDelegate::~XalBrowserDelegate() = default;

void XalBrowserDelegate::Install() {
  // shared_from_this needs an owning shared_ptr, so this cannot happen in the constructor.
  previous_ = rootWindow_->SetBrowserWindowDelegate(shared_from_this());
  QUILL_LOG(Debug) << "SetForwardingDelegate";
}

void XalBrowserDelegate::Restore() {
  // The window releases this object here; the callers hold it until they return.
  rootWindow_->SetBrowserWindowDelegate(nullptr);
}

void XalBrowserDelegate::OnBrowserCreated(browser::Browser& browser) {
  QUILL_LOG(Debug) << "OnBrowserCreated: url=" << printableText(browser.mainFrameUrl());
  if (previous_) previous_->OnBrowserCreated(browser);
}

void XalBrowserDelegate::OnBrowserClosing(browser::Browser& browser) {
  QUILL_LOG(Debug) << "OnBrowserClosing";
  if (previous_) previous_->OnBrowserClosing(browser);
}

void XalBrowserDelegate::OnBrowserClosed(browser::Browser& browser) {
  auto keep = shared_from_this();
  QUILL_LOG(Debug) << "OnBrowserWindowDestroyed";
  Restore();
  if (previous_) previous_->OnBrowserClosed(browser);
  // Remembered for OnAttached, which reports the cancellation if no delegate is attached yet.
  destroyed_ = true;
  if (attached_) onWindowDestroyed();
}

void XalBrowserDelegate::OnSetAddress(const std::string& url) {
  auto keep = shared_from_this();
  QUILL_LOG(Debug) << "OnSetAddress: url=" << printableText(url);
  if (attached_) {
    CheckAddress(url);
  } else {
    heldAddresses_.push_back(url);
  }
  if (previous_) previous_->OnSetAddress(url);
}

void XalBrowserDelegate::CheckAddress(const std::string& url) {
  // After a match the test stops at the flag, so later addresses are not reported.
  if (!finalUrlMatched_ && onAddressChanged(url)) {
    QUILL_LOG(Debug) << "OnSetAddress: Final url matched, will close browser soon.";
    finalUrlMatched_ = true;
  }
}

void XalBrowserDelegate::OnSetTitle(const std::string& title) {
  QUILL_LOG(Debug) << "OnSetTitle";
  if (previous_) previous_->OnSetTitle(title);
}

void XalBrowserDelegate::OnSetFullscreen(bool fullscreen) {
  QUILL_LOG(Debug) << "OnSetFullscreen";
  if (previous_) previous_->OnSetFullscreen(fullscreen);
}

void XalBrowserDelegate::OnSetLoadingState(bool isLoading, bool canGoBack, bool canGoForward) {
  auto keep = shared_from_this();
  QUILL_LOG(Debug) << "OnSetLoadingState: isLoading=" << isLoading;
  loading_ = isLoading;
  if (!attached_ || !finalUrlMatched_ || isLoading) {
    if (previous_) previous_->OnSetLoadingState(isLoading, canGoBack, canGoForward);
    return;
  }
  // Restoring comes before the success report, so the closing that follows goes past this object
  // and is not also reported as a cancellation.
  Restore();
  if (previous_) previous_->OnSetLoadingState(isLoading, canGoBack, canGoForward);
  Finish();
}

void XalBrowserDelegate::Finish() {
  QUILL_LOG(Debug) << "OnSetLoadingState: close browser.";
  // After this notice has returned: the browser must not close inside its own signal.
  browser::UiThread::post([window = rootWindow_] {
    if (auto* browser = window->GetBrowser()) browser->close(false);
  });
  onLoadingStopped();
}

void XalBrowserDelegate::delegateAttached() {
  // The weak pointer keeps a waiting task from prolonging this object's life.
  browser::UiThread::post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->OnAttached();
  });
}

void XalBrowserDelegate::OnAttached() {
  if (attached_) return;
  attached_ = true;
  for (const auto& url : heldAddresses_) CheckAddress(url);
  heldAddresses_.clear();
  // Checked first: a window already gone counts as cancelled even if a held address has just
  // matched.
  if (destroyed_) {
    onWindowDestroyed();
  } else if (finalUrlMatched_ && !loading_) {
    Restore();
    Finish();
  }
}

}  // namespace client

/*
 * Passes a sign-in window's events on to the delegate of the identity layer, which is stored under
 * a mutex. Each report works on its own shared copy, so the delegate is called without the lock
 * and stays alive during the call.
 */
#include "launcher/cef_ui/XalWebView.h"

#include "common/src/logging/LogStatements.h"

namespace client {

namespace {
constexpr char kNoDelegate[] = "XalWebView error: delegate has not been initialized!";
}

void XalWebView::attachDelegate(std::shared_ptr<XalDelegate> attached) {
  {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(attached);
  }
  // Called after the lock is released, so an override can use delegate() itself.
  delegateAttached();
}

std::shared_ptr<XalDelegate> XalWebView::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

bool XalWebView::onAddressChanged(const std::string& address) {
  if (auto current = delegate()) return current->onAddressChanged(address);
  QUILL_LOG_REPORT(Error) << kNoDelegate;
  return true;
}

void XalWebView::onLoadingStopped() {
  if (auto current = delegate()) {
    current->onSuccess();
  } else {
    QUILL_LOG_REPORT(Error) << kNoDelegate;
  }
}

void XalWebView::onWindowDestroyed() {
  if (auto current = delegate()) {
    current->onCancel();
  } else {
    QUILL_LOG_REPORT(Error) << kNoDelegate;
  }
}

}  // namespace client

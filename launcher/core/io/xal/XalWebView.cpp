/*
 * Passes the sign-in window's notifications on to the attached delegate. Each one works on its own
 * shared pointer copy, taken under the mutex, so the delegate is called unlocked and stays alive
 * even if another is attached meanwhile.
 */
#include "launcher/core/io/xal/XalWebView.h"

#include "common/src/logging/LogStatements.h"

namespace client {
namespace {

constexpr const char* kNoDelegate = "XalWebView error: delegate has not been initialized!";

}  // namespace

void XalWebView::attachDelegate(std::shared_ptr<XalDelegate> attached) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(attached);
  }
  // Called after the lock is released: an override may call delegate(), and the mutex is not
  // recursive.
  delegateAttached();
}

std::shared_ptr<XalDelegate> XalWebView::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_;
}

bool XalWebView::onAddressChanged(const std::string& address) {
  const auto current = delegate();
  if (!current) {
    QUILL_LOG_REPORT(Error) << kNoDelegate;
    return true;
  }
  return current->onAddressChanged(address);
}

void XalWebView::onLoadingStopped() {
  if (const auto current = delegate())
    current->onSuccess();
  else
    QUILL_LOG_REPORT(Error) << kNoDelegate;
}

void XalWebView::onWindowDestroyed() {
  if (const auto current = delegate())
    current->onCancel();
  else
    QUILL_LOG_REPORT(Error) << kNoDelegate;
}

}  // namespace client

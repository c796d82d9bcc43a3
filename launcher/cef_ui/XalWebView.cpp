#include "launcher/cef_ui/XalWebView.h"

#include "common/src/logging/LogStatements.h"

namespace client {

namespace {
constexpr char kNoDelegate[] = "XalWebView error: delegate has not been initialized!";
}

bool XalWebView::onAddressChanged(const std::string& url) {
  if (auto d = delegate.load()) return d->onAddressChanged(url);
  QUILL_LOG_REPORT(Error) << kNoDelegate;
  return true;
}

void XalWebView::onLoadingStopped() {
  if (auto d = delegate.load()) {
    d->onSuccess();
  } else {
    QUILL_LOG_REPORT(Error) << kNoDelegate;
  }
}

void XalWebView::onWindowDestroyed() {
  if (auto d = delegate.load()) {
    d->onCancel();
  } else {
    QUILL_LOG_REPORT(Error) << kNoDelegate;
  }
}

}  // namespace client

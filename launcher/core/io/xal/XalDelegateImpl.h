#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "launcher/core/io/xal/XalWebView.h"
#include "launcher/xal/XalPlatformWeb.h"

namespace io {

class XalContext;

// Watches one sign-in window for its show-URL operation and completes the operation exactly
// once: with success and the whole final address once loading stopped after it, or canceled
// when the window closed before. Made by the context, held by the web view; keeps the context
// alive. Called on the UI thread; the token is guarded so a late call completes nothing.
class XalDelegateImpl : public client::XalDelegate {
 public:
  XalDelegateImpl(XalPlatformOperation token,
                  std::string finalUrl,
                  std::shared_ptr<XalContext> context);

  bool onAddressChanged(const std::string& url) override;
  void onSuccess() override;
  void onCancel() override;

 private:
  // The token once, null afterwards.
  XalPlatformOperation takeToken();
  void unregister(XalPlatformOperation token);

  std::mutex mutex;
  XalPlatformOperation token;  // guarded by mutex
  std::string finalUrl;        // guarded by mutex; the whole address once reached
  std::shared_ptr<XalContext> context;
};

}  // namespace io

#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace client {

// What the identity layer learns from a sign-in window, on the UI thread. Implemented by the
// identity layer; a web view holds it by shared ownership.
class XalDelegate {
 public:
  // True when `address` counts as the final address of the sign-in flow.
  virtual bool onAddressChanged(const std::string& address) = 0;
  // The final page has loaded: the sign-in step succeeded.
  virtual void onSuccess() = 0;
  // The window went away before that: the sign-in step is cancelled.
  virtual void onCancel() = 0;
  virtual ~XalDelegate() = default;
};

// The handle of one sign-in window that the UI host gives the identity layer. The identity
// layer attaches its delegate (on its own thread, right after the factory made the view) and
// keeps the handle until its sign-in step ends; the window stays alive while the handle does.
// The three notifications are called by the sign-in window itself, on the UI thread, once the
// delegate is attached (what happened before is reported then), and forward to the delegate;
// without one each writes the error report "XalWebView error: delegate has not been
// initialized!" (an address change then counts as final).
class XalWebView {
 public:
  virtual ~XalWebView() = default;

  bool onAddressChanged(const std::string& address);
  void onLoadingStopped();
  void onWindowDestroyed();

  // Any thread.
  void attachDelegate(std::shared_ptr<XalDelegate> attached);
  std::shared_ptr<XalDelegate> delegate() const;

 protected:
  // The delegate is in place: the window may start reporting. On the attaching thread.
  virtual void delegateAttached() {}

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<XalDelegate> delegate_;  // Guarded by mutex_.
};

// Opens a sign-in window on `startUrl`: a window of its own placement ("xal_login") whose page
// has a context of its own (no cookies, storage or launcher bridge shared with anything). Any
// thread: on the UI thread the window is made at once, elsewhere the call waits for the UI
// thread. Empty, with an Error line, without a main context, and when the window manager goes
// before the window is made.
std::shared_ptr<XalWebView> CreateXalWebView(const std::string& startUrl);

}  // namespace client

#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace client {

// Watches the addresses a sign-in window visits, for the sign-in library's context.
class XalDelegate {
 public:
  // True once `address` is the flow's end: the window then closes when loading stops.
  virtual bool onAddressChanged(const std::string& address) = 0;
  virtual void onSuccess() = 0;
  virtual void onCancel() = 0;
  virtual ~XalDelegate() = default;
};

// The sign-in window's side that the context talks to. The UI host's sign-in window derives from
// it and calls the three notifications on its UI thread: each address the browser reaches, the
// end of loading after the final address matched, and the window's destruction. The context
// attaches the delegate on its thread right after the factory made the view; the window starts
// reporting once delegateAttached has run (the delegate is guarded, as the two threads meet
// there).
class XalWebView {
 public:
  virtual ~XalWebView() = default;

  // Forward to the delegate; without one each reports an error (and an address counts as done,
  // so that the window closes).
  bool onAddressChanged(const std::string& address);
  void onLoadingStopped();
  void onWindowDestroyed();

  void attachDelegate(std::shared_ptr<XalDelegate> attached);
  std::shared_ptr<XalDelegate> delegate() const;

 protected:
  // The delegate is in place: the window may start reporting.
  virtual void delegateAttached() {}

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<XalDelegate> delegate_;  // guarded by mutex_
};

}  // namespace client

#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/io/xal/XalWebView.h"

// A sign-in window for unit tests, without a browser. Its own thread plays the UI thread: once
// the delegate is attached it fetches the start address, reports it and every redirect one
// address at a time through onAddressChanged, and calls onLoadingStopped when an address was the
// final one. A page that does not redirect keeps the window open until close(). In cancel mode
// it calls onWindowDestroyed at once; in hold mode it stays open, before it fetches anything,
// until the user goes on (proceed(), then as in follow mode) or closes it. It never needs the
// worker thread.
class HeadlessWebView : public client::XalWebView {
 public:
  enum class Mode { Follow, Cancel, Hold };

  HeadlessWebView(std::string startUrl, Mode mode);
  ~HeadlessWebView() override;

  // The user closes the window (when it is still open).
  void close();
  // The user goes on with a window held open (hold mode); nothing otherwise.
  void proceed();
  // True once the window has ended (stopped loading after the final address, or was destroyed).
  bool waitForEnd();
  std::vector<std::string> addresses() const;

 protected:
  void delegateAttached() override;

 private:
  void run();

  const std::string startUrl_;
  const Mode mode_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closing_ = false;                 // guarded by mutex_
  bool proceeding_ = false;              // guarded by mutex_
  bool ended_ = false;                   // guarded by mutex_
  std::vector<std::string> addresses_;  // guarded by mutex_
};

// The web-view factory the context calls; keeps every view it made alive until it goes, so
// that no view ends on its own thread.
class HeadlessWebViewFactory {
 public:
  HeadlessWebView::Mode mode = HeadlessWebView::Mode::Follow;
  // When set, the factory makes no view (as a UI host that failed to open its window).
  bool failing = false;

  std::function<std::shared_ptr<client::XalWebView>(std::string)> function();
  std::vector<std::shared_ptr<HeadlessWebView>> views() const;
  // Lets go of the views (their windows must have ended).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<HeadlessWebView>> views_;
};

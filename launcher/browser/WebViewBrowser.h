#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <string>

#include "launcher/browser/Browser.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace browser {

// A Browser over a WebKit web view, for a window to show. Made and destroyed on the UI thread
// by the window that hosts its widget; the view dies with that window (or with close()), after
// which the client has had DoClose and OnBeforeClose exactly once and the object stays inert.
class WebViewBrowser : public Browser {
 public:
  struct Options {
    // A context of its own that shares nothing (Engine::newIsolatedContext).
    bool isolated = false;
    // Page background as ARGB; 0 keeps the engine's default.
    unsigned int backgroundColor = 0;
  };

  // Creates the view and starts loading `url`; OnAfterCreated runs before this returns.
  WebViewBrowser(BrowserClient& client, const std::string& url, Options options);
  ~WebViewBrowser() override;

  int id() const override { return id_; }
  std::string mainFrameUrl() const override;
  void loadUrl(const std::string& url) override;
  std::function<void(ProcessMessage)> sender() const override;
  void close(bool force) override;
  BrowserClient& client() const override { return client_; }

  // The view's widget while the view lives; null after.
  GtkWidget* widget() const;
  bool closed() const { return view_ == nullptr; }
  // Ends the view's web process (as a crash would); for tests.
  void terminateWebProcessForTesting();
  // Runs `script` in the page's main frame; for tests that play the user.
  void runScriptForTesting(const std::string& script);
  // What the view shows, as 0xAARRGGBB pixels row by row (empty when it shows nothing);
  // `done` runs on the UI thread.
  struct Snapshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  };
  void snapshotForTesting(std::function<void(Snapshot)> done);

  struct Signals;

 private:
  friend struct Signals;
  void onClosing();
  void onDestroyed();

  BrowserClient& client_;
  const int id_;
  WebKitWebView* view_ = nullptr;
  bool closingReported_ = false;
  bool committedSinceStart_ = false;
  // What the senders share: the view, reset when it is gone (read on the UI thread), and the
  // sends posted and not yet delivered.
  struct SendState {
    std::atomic<WebKitWebView*> view{nullptr};
    std::atomic<unsigned> queued{0};
  };
  std::shared_ptr<SendState> sends_;
};

// The browser of a view in this process, or null.
WebViewBrowser* browserForView(WebKitWebView* view);

}  // namespace browser

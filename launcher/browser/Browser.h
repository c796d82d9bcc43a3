#pragma once

#include <functional>
#include <string>

#include "launcher/browser/ProcessMessage.h"

namespace browser {

class BrowserClient;

// One page view with its main frame. Made by a backend (WebViewBrowser for windows,
// HeadlessBrowser for tests), owned by whoever made it, reached by the client's hooks.
// Every operation runs on the UI thread, except sendProcessMessage().
class Browser {
 public:
  virtual ~Browser() = default;

  // Unique in the process, never reused.
  virtual int id() const = 0;
  // The main frame's current URL; empty before the first load.
  virtual std::string mainFrameUrl() const = 0;
  virtual void loadUrl(const std::string& url) = 0;
  // Any thread. Messages reach the page in the order of the calls, whatever the threads; a
  // message for a browser that has closed is dropped.
  virtual void sendProcessMessage(ProcessMessage message) { sender()(std::move(message)); }
  // A function that sends to this browser's page as sendProcessMessage does, callable from any
  // thread and safe to keep after the browser is gone (it then drops the message).
  virtual std::function<void(ProcessMessage)> sender() const = 0;
  // Asks the page to close (force: at once, without the page's unload handlers). The client's
  // DoClose and OnBeforeClose follow exactly once, whichever way the browser ends.
  virtual void close(bool force) = 0;
  virtual BrowserClient& client() const = 0;
};

}  // namespace browser

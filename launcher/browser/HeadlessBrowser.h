#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/browser/Browser.h"

namespace browser {

// A Browser without an engine or a display, for tests of what sits above the layer: it
// records what is sent to its page and the URLs it is told to load, and its close reports
// DoClose and OnBeforeClose as a real one does. Tests play the page by calling the client's
// hooks with it. UI-thread calls as for any Browser; sendProcessMessage from any thread.
class HeadlessBrowser : public Browser {
 public:
  HeadlessBrowser(BrowserClient& client, std::string url);

  int id() const override { return id_; }
  std::string mainFrameUrl() const override { return url_; }
  void loadUrl(const std::string& url) override;
  std::function<void(ProcessMessage)> sender() const override;
  void close(bool force) override;
  BrowserClient& client() const override { return client_; }

  // Every message sent so far, in order.
  std::vector<ProcessMessage> sentMessages() const;
  // Waits until at least `count` messages were sent, at most `bound`; whether they were.
  bool waitForMessages(std::size_t count, std::chrono::milliseconds bound) const;
  const std::vector<std::string>& loadedUrls() const { return loads_; }
  bool closed() const;

 private:
  BrowserClient& client_;
  const int id_;
  std::string url_;
  std::vector<std::string> loads_;
  struct Page {
    std::mutex mutex;
    std::condition_variable sentChanged;
    bool closed = false;                // Guarded by mutex.
    std::vector<ProcessMessage> sent;   // Guarded by mutex.
  };
  std::shared_ptr<Page> page_ = std::make_shared<Page>();
};

}  // namespace browser

/*
 * Stands in for a browser by recording: URLs go into a list, messages into a mutex-guarded Page
 * that other threads can fill while a test waits. The client hears OnAfterCreated from the
 * constructor, then DoClose and OnBeforeClose from close().
 */
#include "launcher/browser/HeadlessBrowser.h"

#include <atomic>

#include "launcher/browser/BrowserClient.h"

namespace browser {

namespace {
// Far from the engine's ids, so a test can tell them apart.
std::atomic<int> nextHeadlessId{100000};
}  // namespace

HeadlessBrowser::HeadlessBrowser(BrowserClient& client, std::string url)
    : client_(client), id_(nextHeadlessId++), url_(std::move(url)) {
  client_.OnAfterCreated(*this);
}

void HeadlessBrowser::loadUrl(const std::string& url) {
  url_ = url;
  loads_.push_back(url);
}

std::function<void(ProcessMessage)> HeadlessBrowser::sender() const {
  // Captures the shared page rather than this object, so a sender may outlive the browser; once
  // closed, messages are dropped.
  return [page = page_](ProcessMessage message) {
    std::lock_guard lock(page->mutex);
    if (!page->closed) page->sent.push_back(std::move(message));
    page->sentChanged.notify_all();
  };
}

void HeadlessBrowser::close(bool) {
  if (closed()) return;
  client_.DoClose(*this);
  {
    // The lock ends before OnBeforeClose, whose handler may call closed() and would otherwise
    // deadlock.
    std::lock_guard lock(page_->mutex);
    page_->closed = true;
  }
  client_.OnBeforeClose(*this);
}

bool HeadlessBrowser::closed() const {
  std::lock_guard lock(page_->mutex);
  return page_->closed;
}

std::vector<ProcessMessage> HeadlessBrowser::sentMessages() const {
  std::lock_guard lock(page_->mutex);
  return page_->sent;
}

bool HeadlessBrowser::waitForMessages(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(page_->mutex);
  return page_->sentChanged.wait_for(lock, bound, [&] { return page_->sent.size() >= count; });
}

}  // namespace browser

/*
 * Plays a sign-in window on a thread of its own, following redirects over plain HTTP and reporting
 * each address to the delegate. The thread starts when the delegate is attached and ends after
 * exactly one closing callback; close() and proceed() only set flags under the mutex and wake it.
 * The factory hands out such views and keeps them alive.
 */
#include "tests/launcher/core/io/xal/HeadlessWebView.h"

#include <httplib.h>

#include <chrono>

namespace {

constexpr int kMostRedirects = 10;

// "http://host:port" and "/path?query" of an address.
std::pair<std::string, std::string> split(const std::string& url) {
  const auto scheme = url.find("://");
  const auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path == std::string::npos)
    return {url, "/"};
  return {url.substr(0, path), url.substr(path)};
}

}  // namespace

HeadlessWebView::HeadlessWebView(std::string startUrl, Mode mode)
    : startUrl_(std::move(startUrl)), mode_(mode) {}

// Closing comes first, since a held or staying window would otherwise block the join forever.
HeadlessWebView::~HeadlessWebView() {
  close();
  if (thread_.joinable())
    thread_.join();
}

void HeadlessWebView::delegateAttached() {
  thread_ = std::thread([this] { run(); });
}

void HeadlessWebView::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closing_ = true;
  changed_.notify_all();
}

void HeadlessWebView::proceed() {
  std::lock_guard<std::mutex> lock(mutex_);
  proceeding_ = true;
  changed_.notify_all();
}

bool HeadlessWebView::waitForEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return ended_; });
}

std::vector<std::string> HeadlessWebView::addresses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return addresses_;
}

void HeadlessWebView::run() {
  // Called after the last callback, so waitForEnd() returns true only once that callback is
  // through.
  const auto ended = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  };
  bool cancelled = mode_ == Mode::Cancel;
  if (mode_ == Mode::Hold) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return proceeding_ || closing_; });
    // If both flags are set, going on wins over closing.
    cancelled = !proceeding_;
  }
  if (cancelled) {
    onWindowDestroyed();
    ended();
    return;
  }
  std::string address = startUrl_;
  // Allows the start address plus ten redirects, eleven in all.
  for (int step = 0; step <= kMostRedirects && !address.empty(); ++step) {
    {
      // The lock ends before the callback, which may then call addresses() or close().
      std::lock_guard<std::mutex> lock(mutex_);
      addresses_.push_back(address);
    }
    if (onAddressChanged(address)) {
      onLoadingStopped();
      ended();
      return;
    }
    const auto [host, path] = split(address);
    httplib::Client client(host);
    // Otherwise the client would swallow the redirects that must be reported singly.
    client.set_follow_location(false);
    const auto answer = client.Get(path);
    address = answer && answer->status >= 300 && answer->status < 400 &&
                      answer->has_header("Location")
                  ? answer->get_header_value("Location")
                  : "";
  }
  // A page that stays: the window is open until the user closes it.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return closing_; });
  }
  onWindowDestroyed();
  ended();
}

std::function<std::shared_ptr<client::XalWebView>(std::string)> HeadlessWebViewFactory::function() {
  return [this](std::string startUrl) -> std::shared_ptr<client::XalWebView> {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing)
      return nullptr;
    auto view = std::make_shared<HeadlessWebView>(std::move(startUrl), mode);
    views_.push_back(view);
    return view;
  };
}

std::vector<std::shared_ptr<HeadlessWebView>> HeadlessWebViewFactory::views() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return views_;
}

void HeadlessWebViewFactory::clear() {
  // Destroyed after the lock is released, because each view's destructor may wait for its thread.
  std::vector<std::shared_ptr<HeadlessWebView>> views;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    views.swap(views_);
  }
}

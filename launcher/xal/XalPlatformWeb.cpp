/*
 * Hands the library's show-URL requests to the handler the program registered and routes the
 * program's answer back to the waiting continuation. raiseShowUrl stores the continuation under a
 * new token and posts the handler call to the registered queue; XalPlatformWebShowUrlComplete
 * later takes the continuation out by that token and runs it. Handler, token counter and pending
 * map live in one process-wide object behind one mutex. Clearing the handler leaves pending
 * entries in place, so they can still be completed or abandoned.
 */
#include "launcher/xal/XalPlatformWeb.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "launcher/xal/TaskQueueState.h"

namespace {

struct Handler {
  std::shared_ptr<xal::detail::TaskQueueState> queue;
  void* context = nullptr;
  XalPlatformWebShowUrlEventHandler* function = nullptr;
};

class WebEvents {
 public:
  static WebEvents& instance() {
    static WebEvents events;
    return events;
  }

  void set(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_.reset();
  }

  HRESULT raise(std::string startUrl,
                std::string finalUrl,
                XalShowUrlType type,
                xal::detail::ShowUrlDone done,
                XalPlatformOperation* operation) {
    Handler handler;
    XalPlatformOperation token = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!handler_)
        return E_UNEXPECTED;
      // Copied out so that the posted call keeps this registration, and its queue state alive,
      // even if another thread replaces or clears the handler meanwhile.
      handler = *handler_;
      // Incremented before use: the first token is 1, so null does not name an operation.
      token = reinterpret_cast<XalPlatformOperation>(++lastOperation_);
      // Stored before the post, since the handler may run and complete the operation before post
      // returns.
      pending_.emplace(token, std::move(done));
    }
    if (operation)
      *operation = token;
    // The handler gets pointers into strings the work item owns; one that needs them after it
    // returns must copy them.
    const bool posted = handler.queue->post(
        XTaskQueuePort::Work,
        [handler, token, startUrl = std::move(startUrl), finalUrl = std::move(finalUrl), type] {
          handler.function(handler.context, nullptr, token, startUrl.c_str(), finalUrl.c_str(),
                           type);
        },
        true);
    if (!posted) {
      // The handler will not run, so the continuation is dropped without being called.
      take(token);
      return E_ABORT;
    }
    return S_OK;
  }

  // Finds and removes under one lock, so of two calls with the same token one gets the
  // continuation and the other nullopt.
  std::optional<xal::detail::ShowUrlDone> take(XalPlatformOperation operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pending_.find(operation);
    if (found == pending_.end())
      return std::nullopt;
    auto done = std::move(found->second);
    pending_.erase(found);
    return done;
  }

 private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
  std::uintptr_t lastOperation_ = 0;
  std::map<XalPlatformOperation, xal::detail::ShowUrlDone> pending_;
};

}  // namespace

HRESULT XalPlatformWebSetEventHandler(XTaskQueueHandle queue,
                                      void* context,
                                      XalPlatformWebShowUrlEventHandler* handler) {
  auto state = xal::detail::TaskQueueState::of(queue);
  if (!state || !handler)
    return E_INVALIDARG;
  WebEvents::instance().set({std::move(state), context, handler});
  return S_OK;
}

HRESULT XalPlatformWebShowUrlComplete(XalPlatformOperation operation,
                                      XalPlatformOperationResult result,
                                      const char* url) {
  auto done = WebEvents::instance().take(operation);
  if (!done)
    return E_INVALIDARG;
  (*done)(result, result == XalPlatformOperationResult_Success && url ? url : "");
  return S_OK;
}

namespace xal::detail {

HRESULT raiseShowUrl(std::string startUrl,
                     std::string finalUrl,
                     XalShowUrlType type,
                     ShowUrlDone done,
                     XalPlatformOperation* operation) {
  return WebEvents::instance().raise(std::move(startUrl), std::move(finalUrl), type,
                                     std::move(done), operation);
}

void abandonShowUrl(XalPlatformOperation operation) {
  WebEvents::instance().take(operation);
}

void clearWebHandler() {
  WebEvents::instance().clear();
}

}  // namespace xal::detail

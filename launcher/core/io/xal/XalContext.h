#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"
#include "launcher/core/io/xal/XalHttpHook.h"
#include "launcher/core/io/xal/XalStatus.h"
#include "launcher/core/io/xal/XalStorage.h"
#include "launcher/core/io/xal/XalWebView.h"
#include "launcher/core/io/xasync/TaskQueueWorker.h"
#include "launcher/core/model/Subscription.h"
#include "launcher/xal/HCTrace.h"
#include "launcher/xal/XalPlatformWeb.h"

class EventThread;

namespace io {

// Binds the program to the sign-in library: owns the network queue that carries the library's
// HTTP traffic, the storage of its persisted data and the hooks the library calls back (trace
// sink, HTTP perform hook, show-URL handler, user changes). Initialises the library once, in its
// constructor; the library's clean-up is part of the worker's shutdown (shutdownWorker).
//
// One per process, made with make_shared by XalApi, which keeps the only owning reference; the
// identity layer and the accounts controller assign the three public callbacks through it.
// Show-URL events come on the task-queue worker thread, the web views' notifications on the UI
// thread; the list of open web views has a lock of its own, never held while the factory or a
// delegate runs. The factory is called on the worker thread.
class XalContext : public std::enable_shared_from_this<XalContext> {
 public:
  using WebViewFactory = std::function<std::shared_ptr<client::XalWebView>(std::string startUrl)>;
  using UserChangeHandler = std::function<bool(XalUserStateChange, XalUserHandle)>;

  XalContext(varnok::filesystem::base_filesystem* filesystem,
             varnok::filesystem::path directory,
             std::shared_ptr<EventThread> saveThread,
             std::shared_ptr<ISecureTokenStorage> secureStorage,
             std::shared_ptr<xasync::TaskQueueWorker> worker);
  XalContext(const XalContext&) = delete;
  XalContext& operator=(const XalContext&) = delete;
  ~XalContext();

 private:
  varnok::net::NetQueue networkQueue;
  XalHttpHook httpHook;

 public:
  // Creates the sign-in window's web view; empty until the accounts controller assigns the UI
  // host's factory.
  WebViewFactory webViewFactory;
  // Deletes the sign-in browser's cookies; empty until the UI host's callback is assigned.
  std::function<void()> cleanupCookiesCallback;

 private:
  std::unique_ptr<XalStorage> storage;
  std::shared_ptr<xasync::TaskQueueWorker> worker;
  struct OpenWebView {
    XalPlatformOperation token;
    std::shared_ptr<client::XalWebView> view;
  };
  std::mutex webViewsMutex;
  std::vector<OpenWebView> webViews;  // guarded by webViewsMutex
  model::Subscription gameInstancesSubscription;

 public:
  // Assigned by the identity layer; true when it keeps the user handle.
  UserChangeHandler userChangeHandler;

  void shutdownWorker();
  std::shared_ptr<xasync::TaskQueueWorker> getWorker() const { return worker; }
  void setActiveUser(const std::string& xuid);
  std::string activeUser();
  // False when some of the user's keys could not be removed (a locked keyring).
  bool removeUser(const std::string& xuid);
  void enableClear();
  void disableClear();
  XalStorage& storageForTesting() { return *storage; }

  // The show-URL handler's window: asks the factory for a web view and watches it.
  void _showUrl(XalPlatformOperation token, const std::string& startUrl,
                const std::string& finalUrl);
  void unregisterWebView(XalPlatformOperation token);
  // A user change the facade relays (only after a successful registration).
  void onUserChange(XalUserStateChange change, std::uint64_t localId);

  // The library's trace callback.
  static void traceSink(const char* areaName,
                        HCTraceLevel level,
                        std::uint64_t threadId,
                        std::uint64_t timestamp,
                        const char* message);
  // The clock-skew entry's 100-ns value; nothing when it is empty or not {"Skew":"<number>"}.
  static std::optional<std::int64_t> parseClockSkew(const std::string& text);

 private:
  static void onShowUrl(void* context,
                        XalUserHandle user,
                        XalPlatformOperation operation,
                        const char* startUrl,
                        const char* finalUrl,
                        XalShowUrlType type);
  void showUrl(XalPlatformOperation operation,
               const std::string& startUrl,
               const std::string& finalUrl,
               XalShowUrlType type);
  void reportClockSkew();
};

}  // namespace io

/*
 * Connects the sign-in library to the launcher's storage, tracing, HTTP hook and sign-in windows.
 * The constructor puts these handlers in place and only then initialises the library. A request to
 * show a URL arrives at the static onShowUrl, finds the current context through a process-wide
 * record and either removes cookies or opens a window, which stays in `webViews` until it is
 * unregistered or the context shuts down. User changes go to `userChangeHandler`, which decides
 * who owns the user handle. `webViewsMutex` guards the window list, and the record has its own
 * mutex.
 */
#include "launcher/core/io/xal/XalContext.h"

#include <json/reader.h>

#include <algorithm>
#include <limits>

#include "common/src/logging/LogStatements.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/io/NetworkAwareness.h"
#include "launcher/core/io/xal/XalDelegateImpl.h"
#include "launcher/core/io/xal/XalMultiUserStorage.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/xal/BoundedNumber.h"
#include "launcher/xal/Xal.h"
#include "launcher/xal/XalUser.h"

namespace io {
namespace {

constexpr std::uint32_t kInitFlags = 0x91000000;
// The stored skew counts units of 100 nanoseconds, ten million to the second.
constexpr std::int64_t kUnitsPerSecond = 10'000'000;
constexpr std::int64_t kLargeSkewSeconds = 60;

// The context that receives the library's web events: the last one constructed.
struct WebEventRecord {
  std::mutex mutex;
  XalContext* context = nullptr;  // guarded by mutex
};

WebEventRecord& webEventRecord() {
  static WebEventRecord record;
  return record;
}

// Levels not named here, Verbose among them, become Debug.
logging::Level levelOf(HCTraceLevel level) {
  switch (level) {
    case HCTraceLevel::Error:
      return logging::Level::Error;
    case HCTraceLevel::Warning:
      return logging::Level::Warning;
    case HCTraceLevel::Important:
      return logging::Level::Info;
    default:
      return logging::Level::Debug;
  }
}

}  // namespace

XalContext::XalContext(varnok::filesystem::base_filesystem* filesystem,
                       varnok::filesystem::path directory,
                       std::shared_ptr<EventThread> saveThread,
                       std::shared_ptr<ISecureTokenStorage> secureStorage,
                       std::shared_ptr<xasync::TaskQueueWorker> worker)
    : networkQueue("QuillmereLauncher/1.0", &isNetworkAlive),
      httpHook(networkQueue),
      worker(std::move(worker)) {
  storage = std::make_unique<XalMultiUserStorage>(filesystem, std::move(directory),
                                                  std::move(saveThread), std::move(secureStorage));
  HCTraceSetClientCallback(&XalContext::traceSink);
  HCSettingsSetTraceLevel(HCTraceLevel::Verbose);
  HCTraceSetTraceToDebugger(true);
  // Needs `this->`: the plain name is the constructor's parameter, which has been moved from.
  const XTaskQueueHandle queue = this->worker->getQueue();
  storage->initialize(queue);
  reportClockSkew();
  {
    std::lock_guard<std::mutex> lock(webEventRecord().mutex);
    webEventRecord().context = this;
  }
  // Gets the static record and not `this`, so the pointer the library keeps stays valid after this
  // context is gone.
  XalPlatformWebSetEventHandler(queue, &webEventRecord(), &XalContext::onShowUrl);
  httpHook.install();

  const XalSettings& settings = xalSettings();
  XalInitArgs args{};
  args.clientId = settings.clientId.c_str();
  args.titleId = settings.titleId;
  args.sandbox = "";
  args.disableDiagnosticTelemetry = false;
  args.correlationVector = nullptr;
  args.flags = kInitFlags;
  args.thirdPartyConsentCount = 0;
  args.thirdPartyConsents = nullptr;
  args.redirectUri = "";
  // Comes after the storage, web and HTTP set-up, so that a request the library makes while it
  // initialises finds its handler.
  XalInitialize(&args, queue);

  XalStorage* merged = storage.get();
  gameInstancesSubscription = model::GameInstances::subscribe(
      [merged](const model::GameInstances& instances) {
        const model::GameInstance* game = instances.findByProductId("torvanel");
        if (game && game->state == model::GameInstanceState::Ended)
          merged->onGameClosed();
      },
      false);
}

XalContext::~XalContext() {
  {
    std::lock_guard<std::mutex> lock(webEventRecord().mutex);
    // A newer context may have taken the record over; its entry must stay.
    if (webEventRecord().context == this)
      webEventRecord().context = nullptr;
  }
  httpHook.uninstall();
  userChangeHandler = nullptr;
  // The subscriber holds a raw pointer to the storage, so it has to go before the storage does.
  gameInstancesSubscription = model::Subscription();
  {
    std::lock_guard<std::mutex> lock(webViewsMutex);
    webViews.clear();
  }
  worker.reset();
  storage.reset();
}

void XalContext::shutdownWorker() {
  httpHook.stopRequests();
  if (worker)
    worker->shutdown();
  // The library gave its show-URL operations up; windows still open keep only what they hold.
  std::vector<OpenWebView> abandoned;
  {
    // Only the swap happens under the lock. The views go when the function returns, because the
    // end of a view may call back into unregisterWebView, which takes the same mutex.
    std::lock_guard<std::mutex> lock(webViewsMutex);
    abandoned.swap(webViews);
  }
}

void XalContext::setActiveUser(const std::string& xuid) {
  storage->setActiveUser(xuid);
}

std::string XalContext::activeUser() {
  return storage->activeUser();
}

bool XalContext::removeUser(const std::string& xuid) {
  return storage->removeUser(xuid);
}

void XalContext::enableClear() {
  storage->enableClear();
}

void XalContext::disableClear() {
  storage->disableClear();
}

// Expects an object whose "Skew" is a string: {"Skew":"-650000000"} gives -650000000, while a bare
// JSON number gives no value.
std::optional<std::int64_t> XalContext::parseClockSkew(const std::string& text) {
  if (text.empty())
    return std::nullopt;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  // isObject() is tested first because indexing another kind of value, such as an array, can
  // throw. A missing "Skew" reads as null and fails isString().
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) ||
      !value.isObject() || !value["Skew"].isString())
    return std::nullopt;
  // Whole decimal text only: a sign, digits, nothing after them.
  return xal::boundedSignedDecimal(value["Skew"].asString(),
                                   std::numeric_limits<std::int64_t>::min() + 1,
                                   std::numeric_limits<std::int64_t>::max());
}

void XalContext::reportClockSkew() {
  if (const auto skew = parseClockSkew(storage->getClockSkew())) {
    // Division drops the fraction towards zero: -650000000 gives -65 seconds and is reported as
    // large, while 609999999 gives 60 and is not.
    const std::int64_t seconds = *skew / kUnitsPerSecond;
    QUILL_LOG(Info) << "ClockSkew is " << *skew << " (" << seconds << " seconds)";
    if (seconds > kLargeSkewSeconds || seconds < -kLargeSkewSeconds)
      QUILL_LOG(Info) << "Unusually large ClockSkew!";
  }
  // Removed whether or not it could be read, and before the library is initialised, so an old
  // value is not reported again at the next start.
  storage->removeClockSkew();
}

void XalContext::traceSink(const char* areaName,
                           HCTraceLevel level,
                           std::uint64_t,
                           std::uint64_t,
                           const char* message) {
  const std::string_view text(message ? message : "");
  // Compared as a prefix, the four spaces included. A text shorter than the prefix simply does not
  // match.
  for (const std::string_view hidden : {"    clientId", "    titleId", "    deviceId"}) {
    if (text.substr(0, hidden.size()) == hidden)
      return;
  }
  const logging::Level mapped = levelOf(level);
  const std::string line =
      SentryAPI::sanitize(std::string(areaName ? areaName : "") + ": " + std::string(text));
  logging::BreadcrumbLine(mapped, "Xal.lib", 0, logging::Category::xboxlive, "default")
          .attach(logging::LogLine(mapped, "Xal.lib", 0))
      << line;
}

void XalContext::onShowUrl(void* context,
                           XalUserHandle,
                           XalPlatformOperation operation,
                           const char* startUrl,
                           const char* finalUrl,
                           XalShowUrlType type) {
  auto* record = static_cast<WebEventRecord*>(context);
  std::shared_ptr<XalContext> target;
  {
    // The destructor clears the pointer under this mutex, so it can be followed while the lock is
    // held. The weak reference yields nothing while the context is still being built or already
    // being destroyed; such a request is answered with Failure.
    std::lock_guard<std::mutex> lock(record->mutex);
    if (record->context)
      target = record->context->weak_from_this().lock();
  }
  if (!target) {
    XalPlatformWebShowUrlComplete(operation, XalPlatformOperationResult_Failure, nullptr);
    return;
  }
  target->showUrl(operation, startUrl ? startUrl : "", finalUrl ? finalUrl : "", type);
}

void XalContext::showUrl(XalPlatformOperation operation,
                         const std::string& startUrl,
                         const std::string& finalUrl,
                         XalShowUrlType type) {
  if (type != XalShowUrlType_CookieRemoval) {
    _showUrl(operation, startUrl, finalUrl);
    return;
  }
  if (cleanupCookiesCallback)
    cleanupCookiesCallback();
  else
    QUILL_LOG(Warning) << "Cookie removal requested before the sign-in window can remove cookies";
  // Answered even when no callback is set, since no window will follow to complete the operation
  // and the library would be left waiting.
  XalPlatformWebShowUrlComplete(operation, XalPlatformOperationResult_Success, finalUrl.c_str());
}

void XalContext::_showUrl(XalPlatformOperation token,
                          const std::string& startUrl,
                          const std::string& finalUrl) {
  std::shared_ptr<client::XalWebView> view = webViewFactory ? webViewFactory(startUrl) : nullptr;
  if (!view) {
    QUILL_LOG_REPORT(Error) << "XalWebViewFactory error: failed to create web view";
    XalPlatformWebShowUrlComplete(token, XalPlatformOperationResult_Failure, nullptr);
    return;
  }
  {
    // Registered before the delegate is attached, so that a window closing at once finds it.
    std::lock_guard<std::mutex> lock(webViewsMutex);
    QUILL_LOG(Debug) << "Register XalWebView";
    webViews.push_back({token, view});
  }
  // Called without the lock, because a window that closes at once comes back through
  // unregisterWebView, and locking the mutex twice on one thread would deadlock. The delegate
  // takes over the token, with which the operation is to be completed.
  view->attachDelegate(std::make_shared<XalDelegateImpl>(token, finalUrl, shared_from_this()));
}

void XalContext::unregisterWebView(XalPlatformOperation token) {
  QUILL_LOG(Debug) << "Unregister XalWebView";
  std::vector<OpenWebView> removed;
  {
    std::lock_guard<std::mutex> lock(webViewsMutex);
    // Moves the matching entries to the end and keeps the others in order: removing A from B, A, C
    // leaves B, C. An unknown token removes nothing.
    auto kept = std::stable_partition(webViews.begin(), webViews.end(),
                                      [token](const OpenWebView& open) { return open.token != token; });
    removed.assign(std::make_move_iterator(kept), std::make_move_iterator(webViews.end()));
    webViews.erase(kept, webViews.end());
  }
  // The views go here, outside the lock: a view's end may release the delegate.
}

// For SigningOut the deferral is taken first and closed last, which holds the sign-out back while
// the handler works with the user. Without a deferral the handler is still called.
void XalContext::onUserChange(XalUserStateChange change, std::uint64_t localId) {
  XalSignoutDeferral deferral = nullptr;
  bool deferred = false;
  if (change == XalUserStateChange::SigningOut) {
    const HRESULT result = XalUserGetSignoutDeferral(&deferral);
    if (FAILED(result))
      QUILL_LOG(Warning)
          << "Failed to get user signout deferal, going to try best effort to sign out anyways: "
          << result;
    else
      deferred = true;
  }
  XalUserHandle user = nullptr;
  const HRESULT found = XalFindUserByLocalId(XalUserLocalId{localId}, &user);
  if (FAILED(found)) {
    QUILL_LOG(Warning) << "Failed to get user handle: " << found;
  } else if (!userChangeHandler || !userChangeHandler(change, user)) {
    // The handler takes the handle over by returning true. Without a handler, or when it returns
    // false, the handle is closed here so that it does not leak.
    XalUserCloseHandle(user);
  }
  if (deferred)
    XalUserCloseSignoutDeferral(&deferral);
}

}  // namespace io

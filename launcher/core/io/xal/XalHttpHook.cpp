/*
 * Carries the sign-in library's HTTP calls over a network queue. perform answers a call from the
 * failure cache if its URL is kept there, and otherwise has makeRequest copy it into a NetRequest
 * that goes to track and then to the queue; a LibHTTPHandler attached to the request brings the
 * outcome back to the call. stopRequests and track share one lock and one flag, so a request is
 * marked cancelled whichever of the two runs first. The authorization address is a process-wide
 * setting with its own lock.
 */
#include "launcher/core/io/xal/XalHttpHook.h"

#include <memory>
#include <mutex>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetRequest.h"
#include "launcher/core/io/xal/LibHTTPHandler.h"
#include "launcher/core/io/xal/RequestFailureCache.h"

namespace io {
namespace {

using varnok::net::NetRequest;

constexpr std::uint32_t kDefaultTimeoutSeconds = 30;

struct AuthorizeUrl {
  std::mutex mutex;
  std::string url = QUILL_XAL_AUTHORIZE_URL;
};

AuthorizeUrl& authorizeUrl() {
  static AuthorizeUrl setting;
  return setting;
}

// The comparison is case-sensitive, so "get" yields nothing, makeRequest returns null and perform
// fails the call with E_FAIL.
std::optional<NetRequest::Method> methodOf(std::string_view method) {
  if (method == "GET")
    return NetRequest::Method::Get;
  if (method == "POST")
    return NetRequest::Method::Post;
  if (method == "PUT")
    return NetRequest::Method::Put;
  if (method == "DELETE")
    return NetRequest::Method::Delete;
  return std::nullopt;
}

// Cuts at the first ? or #, so "host/a?code=1" is logged as "host/a" and codes in the query stay
// out of the log; with neither character the whole URL is kept.
std::string withoutQuery(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

XalHttpHook::XalHttpHook(varnok::net::NetQueue& queue) : queue_(queue) {}

void XalHttpHook::install() {
  HCSetHttpCallPerformFunction(&XalHttpHook::perform, this);
}

void XalHttpHook::uninstall() {
  HCSetHttpCallPerformFunction(nullptr, nullptr);
}

// The flag is not reset afterwards, so later requests are cancelled in track. Entries are weak: a
// request that is already destroyed fails to lock and is skipped.
void XalHttpHook::stopRequests() {
  std::lock_guard<std::mutex> lock(requestsMutex_);
  stopping_ = true;
  for (const auto& kept : running_)
    if (const auto request = kept.lock())
      request->cancelled = 1;
  running_.clear();
}

void XalHttpHook::track(const std::shared_ptr<NetRequest>& request) {
  std::lock_guard<std::mutex> lock(requestsMutex_);
  if (stopping_) {
    request->cancelled = 1;
    return;
  }
  // Expired entries go at each insertion, which keeps the list near the number of live requests
  // instead of growing with every call.
  std::erase_if(running_, [](const auto& kept) { return kept.expired(); });
  running_.push_back(request);
}

void XalHttpHook::clearRequestFailureCache() {
  RequestFailureCache::instance().clear();
}

std::string XalHttpHook::sisuAuthorizeUrl() {
  AuthorizeUrl& setting = authorizeUrl();
  std::lock_guard<std::mutex> lock(setting.mutex);
  return setting.url;
}

void XalHttpHook::setSisuAuthorizeUrlForTesting(std::string url) {
  AuthorizeUrl& setting = authorizeUrl();
  std::lock_guard<std::mutex> lock(setting.mutex);
  setting.url = std::move(url);
}

void XalHttpHook::perform(HCCallHandle call, XAsyncBlock* asyncBlock, void* context, void*) {
  auto* hook = static_cast<XalHttpHook*>(context);
  const char* methodText = "";
  const char* urlText = "";
  HCHttpCallRequestGetUrl(call, &methodText, &urlText);
  const std::string url = urlText;

  auto handler = std::make_shared<LibHTTPHandler>(call, asyncBlock);
  if (auto cached = RequestFailureCache::instance().lookup(url)) {
    auto request = std::make_shared<NetRequest>(url);
    request->setHandler(handler);
    request->error = std::move(*cached);
    request->error.message = "CACHED: " + request->error.message;
    QUILL_LOG(Info) << "XAL HTTP: answered without sending: " << withoutQuery(url) << " ("
                    << request->error.message << ")";
    // This request never reaches the queue, so its handler is finalized by hand on the calling
    // thread.
    handler->finalize(request.get());
    return;
  }
  auto request = makeRequest(call);
  if (!request) {
    // Sent as another method it would lose its body or change its meaning.
    QUILL_LOG(Error) << "XAL HTTP: the method " << methodText << " cannot be sent: "
                     << withoutQuery(url);
    HCHttpCallResponseSetNetworkErrorCode(call, E_FAIL, 0);
    XAsyncComplete(asyncBlock, E_FAIL, 0);
    return;
  }
  request->setHandler(handler);
  QUILL_LOG(Info) << methodText << " " << withoutQuery(url);
  // Comes before enqueue, which moves the pointer away. A request that track marks cancelled is
  // queued all the same.
  hook->track(request);
  hook->queue_.enqueue(std::move(request));
}

std::shared_ptr<NetRequest> XalHttpHook::makeRequest(HCCallHandle call) {
  const char* methodText = "";
  const char* urlText = "";
  HCHttpCallRequestGetUrl(call, &methodText, &urlText);
  const auto method = methodOf(methodText);
  if (!method)
    return nullptr;
  auto request = std::make_shared<NetRequest>(urlText);
  request->method = *method;
  // Every call of the library carries a code, a token or a key for the identity service: a
  // redirect must never take it to another host, so none is followed.
  request->followRedirects = false;

  const std::uint8_t* body = nullptr;
  std::uint32_t bodySize = 0;
  if (SUCCEEDED(HCHttpCallRequestGetRequestBodyBytes(call, &body, &bodySize)) && body != nullptr)
    request->body.assign(reinterpret_cast<const char*>(body), bodySize);

  std::uint32_t headerCount = 0;
  HCHttpCallRequestGetNumHeaders(call, &headerCount);
  for (std::uint32_t index = 0; index < headerCount; ++index) {
    const char* name = nullptr;
    const char* value = nullptr;
    if (FAILED(HCHttpCallRequestGetHeaderAtIndex(call, index, &name, &value)))
      continue;
    const std::string_view headerName = name;
    if (headerName == "Connection")
      continue;
    if (headerName == "User-Agent") {
      std::string agent = value;
      // Just the first match changes: "XAL Generic Generic" becomes "XAL Linux Generic"; 7 is the
      // length of "Generic".
      if (const auto generic = agent.find("Generic"); generic != std::string::npos)
        agent.replace(generic, 7, "Linux");
      request->userAgent = std::move(agent);
      continue;
    }
    request->headers[name] = value;
  }

  std::uint32_t timeoutSeconds = 0;
  HCHttpCallRequestGetTimeout(call, &timeoutSeconds);
  // Seconds become milliseconds: 0 gives 30 * 1000 = 30000, and 5 gives 5000.
  request->timeoutMs =
      static_cast<std::int32_t>((timeoutSeconds != 0 ? timeoutSeconds : kDefaultTimeoutSeconds) *
                                1000);
  return request;
}

}  // namespace io

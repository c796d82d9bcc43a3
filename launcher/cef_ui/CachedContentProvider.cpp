/*
 * Answers requests under one base URL from the content cache or through a download. OnRequest()
 * serves a fresh body at once; otherwise queueDownload() enqueues a transfer whose handler later
 * calls serve(), with null on failure. serve() is static and needs only the request, so an answer
 * doesn't depend on the provider still existing. A false result means the request was neither
 * continued nor stopped here.
 */
#include "launcher/cef_ui/CachedContentProvider.h"

#include <mutex>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "launcher/browser/MimeTypes.h"
#include "launcher/cef_ui/CacheDownloadNetHandler.h"
#include "launcher/cef_ui/InternalNetworkCache.h"

CachedContentProvider::CachedContentProvider(std::string baseUrl,
                                             varnok::filesystem::base_filesystem&,
                                             const std::shared_ptr<varnok::net::NetQueue>& netQueue)
    : baseUrl_(std::move(baseUrl)), netQueue_(netQueue) {
  // Without the slash, a base ending in "/ui" would also match addresses under "/ui2/".
  if (!baseUrl_.empty() && baseUrl_.back() != '/') baseUrl_ += '/';
}

namespace {
std::mutex baseUrlMutex;
std::string testBaseUrl;  // Guarded by baseUrlMutex.
}  // namespace

std::string CachedContentProvider::defaultBaseUrl() {
  std::lock_guard lock(baseUrlMutex);
  return testBaseUrl.empty() ? QUILL_LAUNCHER_CONTENT_URL : testBaseUrl;
}

void CachedContentProvider::setDefaultBaseUrlForTesting(std::string url) {
  std::lock_guard lock(baseUrlMutex);
  testBaseUrl = std::move(url);
}

bool CachedContentProvider::OnRequest(const std::shared_ptr<browser::ResourceRequest>& request) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  if (request->url().rfind(baseUrl_, 0) != 0) return false;
  if (auto fresh = InternalNetworkCache::instance().lookup(request->url(), true)) {
    serve(request, std::move(*fresh));
    return true;
  }
  QUILL_LOG(Debug) << "Queueing " << request->url() << " for internal network cache";
  return queueDownload(request);
}

bool CachedContentProvider::queueDownload(
    const std::shared_ptr<browser::ResourceRequest>& request) {
  // The provider doesn't keep the queue alive; this local reference holds it just until the
  // download is enqueued.
  auto queue = netQueue_.lock();
  if (!queue) return false;
  auto download = std::make_shared<varnok::net::NetRequest>(request->url());
  download->setHandler(std::make_shared<CacheDownloadNetHandler>(
      request->url(),
      [request](std::shared_ptr<const std::string> body) { serve(request, std::move(body)); }));
  queue->enqueue(std::move(download));
  return true;
}

void CachedContentProvider::serve(const std::shared_ptr<browser::ResourceRequest>& request,
                                  std::shared_ptr<const std::string> body) {
  if (!body) {
    // Passing false accepts a body that is no longer fresh, since an old copy is better than a
    // failed load.
    auto cached = InternalNetworkCache::instance().lookup(request->url(), false);
    if (!cached) {
      request->Stop();
      return;
    }
    body = std::move(*cached);
  }
  browser::ResourceResponse response;
  response.mimeType = browser::mimeTypeForUrl(request->url());
  response.body = std::move(body);
  response.headers = {{"Access-Control-Allow-Origin", kLauncherOrigin},
                      {"Content-Type", response.mimeType}};
  request->Continue(std::move(response));
}

std::optional<model::LaunchError> CachedContentProvider::extractFile(
    const std::string&, const varnok::filesystem::path&) {
  return std::nullopt;
}

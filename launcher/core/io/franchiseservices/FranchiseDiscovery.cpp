/*
 * Finds the base address of a franchise service by asking the discovery address of an environment,
 * and remembers it for the process. discoverServiceUri answers from the mutex-guarded cache when
 * it can; otherwise it sends a request whose DiscoveryResponseHandler picks one address out of the
 * JSON answer. readAnswer lets an address through only after usableServiceUri has accepted its
 * scheme and host, and finalize then caches it and fulfils the promise. Failures become an empty
 * optional and are not cached, so a later call asks again.
 */
#include "launcher/core/io/franchiseservices/FranchiseDiscovery.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <map>
#include <mutex>
#include <utility>

#include "common/src/build/Constants.h"
#include "common/src/logging/DeserializationErrors.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/net/UrlParts.h"
#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"

namespace io::franchiseservices {
namespace {

using varnok::net::NetRequest;
using Key = std::pair<ServiceType, std::string>;

struct ServiceUriCache {
  std::mutex mutex;
  std::map<Key, std::string> uris;  // Guarded by mutex.
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive together.
ServiceUriCache& serviceUriCache() {
  static ServiceUriCache cache;
  return cache;
}

// Returns a copy made under the lock, since a reference into the map could be overwritten by a
// concurrent cacheServiceUri.
std::optional<std::string> cachedServiceUri(ServiceType service, const std::string& environment) {
  ServiceUriCache& cache = serviceUriCache();
  std::lock_guard<std::mutex> held(cache.mutex);
  const auto it = cache.uris.find({service, environment});
  return it == cache.uris.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The comparison is case-sensitive: "Prod" has no address. titleIdForEnvironment accepts the same
// two names, so a new environment has to be added to both.
std::optional<std::string> discoveryUrlFor(const std::string& environment) {
  if (environment == "stage")
    return serviceAddresses().discoveryStagingUrl;
  if (environment == "prod")
    return serviceAddresses().discoveryUrl;
  return std::nullopt;
}

std::future<std::optional<std::string>> ready(std::optional<std::string> value) {
  std::promise<std::optional<std::string>> promise;
  promise.set_value(std::move(value));
  return promise.get_future();
}

// The member `key` of an object; null (not found) for anything that is not an object.
const Json::Value* memberOf(const Json::Value& object, const std::string& key) {
  // The type check comes first because jsoncpp's find raises an error on arrays, strings and
  // numbers. Unlike the non-const operator[], find adds no member for a missing key.
  return object.isObject() ? object.find(key.data(), key.data() + key.size()) : nullptr;
}

// Whether `host` is `domain` or a name under it, in any letter case.
bool isHostOfDomain(std::string_view host, std::string_view domain) {
  // Taking unsigned char matters: std::tolower is undefined for the negative values a plain char
  // can hold.
  const auto lower = [](unsigned char c) { return std::tolower(c); };
  const auto sameText = [&](std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, lower, lower);
  };
  if (host.size() == domain.size())
    return sameText(host, domain);
  // The size test runs first so that the unsigned subtraction cannot wrap. The dot test keeps out
  // names that merely end alike: for domain "site.test" (9 characters), "eu.site.test" (12) has
  // its dot at index 12-9-1=2 and matches, while "mysite.test" (11) has 'y' at index 1 and does
  // not.
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         sameText(host.substr(host.size() - domain.size()), domain);
}

// Whether `uri` may receive the franchise tokens: https (plain http only to loopback, where the
// local services run) on a host of the discovery service's own domains.
bool usableServiceUri(const std::string& uri) {
  const auto parts = varnok::net::UrlParts::parse(uri);
  if (!parts || parts->host.empty())
    return false;
  const bool encrypted = parts->scheme == "https" || (parts->scheme == "http" && parts->isLoopback());
  const auto& domains = serviceAddresses().discoveryServiceDomains;
  // Both conditions must hold, so a loopback host over http still has to match a listed domain.
  // With an empty domain list every address is refused.
  return encrypted && std::ranges::any_of(domains, [&](const std::string& domain) {
           return isHostOfDomain(parts->host, domain);
         });
}

void logNameless(ServiceType service) {
  QUILL_LOG_BREADCRUMB(Error, franchiseservices)
      << "Unable to find name for service: " << static_cast<int>(service);
}

}  // namespace

// The text is also the key that readAnswer looks up, so it must match the answer's spelling
// exactly. A value cast from an unlisted integer leaves the switch and yields the empty text,
// which callers treat as unknown.
std::string serviceName(ServiceType service) {
  switch (service) {
    case ServiceType::Voting:
      return "voting";
    case ServiceType::Auth:
      return "auth";
  }
  return {};
}

std::optional<std::string> titleIdForEnvironment(const std::string& environment) {
  if (environment == "stage")
    return serviceAddresses().playFabStagingTitleId;
  if (environment == "prod")
    return serviceAddresses().playFabTitleId;
  return std::nullopt;
}

// Stores `uri` unchecked; on the discovery path readAnswer has already vetted it. When two
// discoveries of one key overlap, the later one to finish wins.
void cacheServiceUri(ServiceType service, const std::string& environment, const std::string& uri) {
  ServiceUriCache& cache = serviceUriCache();
  std::lock_guard<std::mutex> held(cache.mutex);
  cache.uris[{service, environment}] = uri;
}

void clearServiceUriCacheForTesting() {
  ServiceUriCache& cache = serviceUriCache();
  std::lock_guard<std::mutex> held(cache.mutex);
  cache.uris.clear();
}

std::future<std::optional<std::string>> discoverServiceUri(
    ServiceType service,
    const std::string& environment,
    const std::weak_ptr<varnok::net::NetQueue>& queue) {
  // The cache is asked before the service and environment are validated, so an entry put there by
  // cacheServiceUri is returned even for an environment without a discovery address. The lock is
  // released again before any transfer, so simultaneous misses each send their own request.
  if (auto cached = cachedServiceUri(service, environment))
    return ready(std::move(cached));
  if (serviceName(service).empty()) {
    logNameless(service);
    return ready(std::nullopt);
  }
  const std::optional<std::string> url = discoveryUrlFor(environment);
  if (!url) {
    QUILL_LOG_BREADCRUMB(Error, franchiseservices)
        << "Unable to find base discovery service URL for environment: " << environment;
    return ready(std::nullopt);
  }
  auto request = servicerequests::makeServiceRequest(*url, NetRequest::Method::Get);
  request->setContentType("application/json");
  // The request says nothing about the service, as its address depends on the environment alone.
  // The handler therefore carries both values to select the entry from the answer.
  auto handler = std::make_shared<DiscoveryResponseHandler>(service, environment);
  request->setHandler(handler);
  auto future = handler->getFuture();
  if (!servicerequests::sendServiceRequest(queue, request)) {
    QUILL_LOG_BREADCRUMB(Error, network) << "Unable to access FranchiseServices, no available NetQueue";
    // The handler's own future is abandoned, since its promise may never be fulfilled.
    return ready(std::nullopt);
  }
  return future;
}

DiscoveryResponseHandler::DiscoveryResponseHandler(ServiceType service, std::string environment)
    : service_(service), environment_(std::move(environment)) {}

DiscoveryResponseHandler::~DiscoveryResponseHandler() = default;

varnok::net::NetHandler::FinishAction DiscoveryResponseHandler::finalize(NetRequest* request) {
  const bool succeeded = servicerequests::answeredWithSuccess(*request);
  std::optional<std::string> uri;
  if (succeeded) {
    uri = readAnswer();
  } else {
    // Not parsed: an offline discovery leaves an empty body, which is no parsing error.
    QUILL_LOG_BREADCRUMB(Warning, franchiseservices)
        << "Discovery request to " << request->addressForLog() << " failed with http code "
        << request->error.status << " - " << request->error.message;
  }
  // Cached before the promise is fulfilled, for two reasons: a waiter that wakes and asks again
  // already finds the entry, and the next step moves the text out of `uri`.
  if (uri)
    cacheServiceUri(service_, environment_, *uri);
  promise_.set_value(std::move(uri));
  // Reports the HTTP outcome only: a 2xx whose address is missing or refused still counts as
  // finalized, although the caller gets no value.
  return succeeded ? FinishAction::finalized : FinishAction::failed;
}

// Walks down one path of the answer, for Voting in "prod" result / serviceEnvironments / voting /
// prod / serviceUri, and stops with a log line at the first member that is absent.
std::optional<std::string> DiscoveryResponseHandler::readAnswer() const {
  const std::string name = serviceName(service_);
  if (name.empty()) {
    logNameless(service_);
    return std::nullopt;
  }
  reflection::JsonErrors errors([] { return std::string("franchiseservices::discovery_response"); });
  const Json::Value root = reflection::parseJson(buffer.data(), buffer.size(), errors);
  if (!reportDeserializationErrors(errors, "FranchiseDiscoveryResponse"))
    return std::nullopt;
  const auto missing = [](const std::string& what) {
    QUILL_LOG_BREADCRUMB(Error, franchiseservices) << what;
    return std::nullopt;
  };
  // This pointer and the ones below point into `root`, which must stay alive and unchanged until
  // the address has been copied out.
  const Json::Value* result = memberOf(root, "result");
  if (result == nullptr)
    return missing("Unable to find 'result' in discovery service response");
  const Json::Value* environments = memberOf(*result, "serviceEnvironments");
  if (environments == nullptr)
    return missing("Unable to find 'serviceEnvironments' in discovery service response");
  const Json::Value* serviceEntry = memberOf(*environments, name);
  if (serviceEntry == nullptr)
    return missing("Unable to find service named: " + name + " in discovery service response");
  const Json::Value* environmentEntry = memberOf(*serviceEntry, environment_);
  if (environmentEntry == nullptr) {
    return missing("Unable to find environment named: " + environment_ +
                   " in discovery service response");
  }
  const Json::Value* serviceUri = memberOf(*environmentEntry, "serviceUri");
  if (serviceUri == nullptr || !serviceUri->isString())
    return missing("Unable to find 'serviceUri' in discovery service response");
  std::string uri = serviceUri->asString();
  if (!usableServiceUri(uri)) {
    // Nothing is sent there: the address would receive the player's tokens.
    QUILL_LOG_BREADCRUMB(Warning, franchiseservices)
        << "Discovered address of " << name << " in " << environment_
        << " refused: not https on a host of the discovery service's domains";
    return std::nullopt;
  }
  return uri;
}

}  // namespace io::franchiseservices

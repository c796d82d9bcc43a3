#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/src/net/DownloadToStringBufferHandler.h"

namespace varnok::net {
class NetQueue;
}

namespace io::franchiseservices {

// The franchise services that discovery knows.
enum class ServiceType : int {
  Voting = 0,  // "voting"
  Auth = 1,    // "auth"
};

// The member of the discovery answer that names `service`; empty for any other value.
std::string serviceName(ServiceType service);

// The PlayFab title id of "prod" or "stage" (build settings); no value for any other name.
std::optional<std::string> titleIdForEnvironment(const std::string& environment);

// The base address of `service` in `environment` ("prod" or "stage", exactly), asked of that
// environment's discovery address (a build setting) and kept for the rest of the process. Ready
// on return when the answer comes from the cache or the call fails early (unknown service or
// environment, no queue), and off a network queue's worker, where the transfer runs on the
// calling thread; called on a worker, ready later there, which the caller must not be when it
// waits. No value when the service could not tell. Only a 2xx answer counts,
// and only an https address (plain http only to loopback) on a host of the build's discovery
// service domains is used and kept: the session start sends the Xbox token there. Any other
// address is refused with a Warning.
std::future<std::optional<std::string>> discoverServiceUri(
    ServiceType service,
    const std::string& environment,
    const std::weak_ptr<varnok::net::NetQueue>& queue);

// Puts or replaces the cached address of (service, environment).
void cacheServiceUri(ServiceType service, const std::string& environment, const std::string& uri);

// Empties the cache (between tests of one process).
void clearServiceUriCacheForTesting();

// Settles one discovery request.
class DiscoveryResponseHandler : public varnok::net::DownloadToStringBufferHandler {
 public:
  DiscoveryResponseHandler(ServiceType service, std::string environment);
  ~DiscoveryResponseHandler() override;

  std::future<std::optional<std::string>> getFuture() { return promise_.get_future(); }
  FinishAction finalize(varnok::net::NetRequest* request) override;

 private:
  std::optional<std::string> readAnswer() const;

  const ServiceType service_;
  const std::string environment_;
  std::promise<std::optional<std::string>> promise_;
};

}  // namespace io::franchiseservices

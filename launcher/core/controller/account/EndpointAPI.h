#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/src/net/NetError.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "launcher/core/controller/account/EndpointRecords.h"

// The client of the legacy account server: authenticate, refresh, validate and invalidate, each
// one JSON POST through the network queue that blocks the caller until the exchange has ended
// (at most the 20-second transfer time-out after it starts). No state between calls; any thread
// may call, several at once. Nothing leaves but the result code and, for authenticate and
// refresh, the answer record; the bodies are never logged.
namespace endpoint {

enum class RequestResult : std::int32_t {
  Success = 0,          // a status below 400 (and, for authenticate and refresh, a read answer)
  InvalidResponse = 1,  // a success status with an answer that does not read as a User
  Unauthorized = 2,     // 401 or 403
  Offline = 3,          // no queue, no answer, a redirect, or any other failing status
  Gone = 4,             // 410: the account has been migrated
  Busy = 5,             // 429: the server asks to be called later
  Unavailable = 6,      // a status of 500 or more: the server cannot serve now
};

// The server's base address: BuildInfo::accountAuthUrl, or the staging one.
std::string baseUrl(bool production);

// `clientToken` absent: the body carries no "clientToken".
RequestResult requestAuthenticate(std::weak_ptr<varnok::net::NetQueue> netQueue,
                                  bool production,
                                  User& out,
                                  const std::string& username,
                                  const std::string& password,
                                  std::optional<std::string> clientToken);
RequestResult requestRefresh(std::weak_ptr<varnok::net::NetQueue> netQueue,
                             bool production,
                             User& out,
                             const std::string& clientToken,
                             const std::string& accessToken);
RequestResult requestValidate(std::weak_ptr<varnok::net::NetQueue> netQueue,
                              bool production,
                              const std::string& clientToken,
                              const std::string& accessToken);
RequestResult requestInvalidate(std::weak_ptr<varnok::net::NetQueue> netQueue,
                                bool production,
                                const std::string& clientToken,
                                const std::string& accessToken);

// A POST of `body` as "application/json" with the transfer time-out, following no redirect,
// whose handler keeps the answer's body (bounded) for the caller.
std::shared_ptr<varnok::net::NetRequest> makeJsonPostRequest(const std::string& address,
                                                             std::string body);
// The result of a finished exchange by its status first, then its kind (logged when it failed);
// a redirect answered nothing (Offline).
RequestResult resultFromNetResponse(varnok::net::NetError response);
// Reads an answer into `out`: unknown keys only warn, anything else that does not fit fails.
bool parseUserResponse(User& out, const std::string& text);

// The transfer time-out of every request; 20 seconds unless a test shortens it.
void setRequestTimeoutForTesting(std::chrono::milliseconds timeout);

}  // namespace endpoint

#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <json/value.h>

#include "common/src/net/NetRequest.h"

namespace varnok::net {
class NetQueue;
}

// What the game-services and franchise-services clients share about their requests. Stateless
// apart from the time-out, which tests shorten; any thread.
namespace io::servicerequests {

// The limit of a whole service transfer.
inline constexpr std::chrono::milliseconds kRequestTimeout{10000};

// A request for `url` with `method`, the time-out and the elapsed-time measurement set.
std::shared_ptr<varnok::net::NetRequest> makeServiceRequest(std::string url,
                                                            varnok::net::NetRequest::Method method);

// Sends `request` (its handler set) through `queue`. Off a network queue's worker the transfer
// runs on the calling thread and has completed when this returns: a caller that waits for the
// answer pays no hand-off to the worker and back. On a worker, which must not wait, the request
// is handed to the queue and completes later. False when the queue is gone: nothing was sent.
bool sendServiceRequest(const std::weak_ptr<varnok::net::NetQueue>& queue,
                        const std::shared_ptr<varnok::net::NetRequest>& request);

// Whether the service answered the request with a 2xx status. A redirect that was not followed
// (a 3xx) is no answer of the service: the call failed, although the transfer completed.
bool answeredWithSuccess(const varnok::net::NetRequest& request);

// `value` as compact JSON text: one line, no blanks, keys in ascending byte order, strings
// escaped by jsoncpp's rules. One writer, configured once.
std::string compactJson(const Json::Value& value);

// How a log line speaks of a body without showing it: "<n> bytes".
std::string bodySize(const std::string& body);

// The time-out that makeServiceRequest sets from now on; returns the one it replaces. Only
// while no request is being made.
std::chrono::milliseconds setRequestTimeoutForTesting(std::chrono::milliseconds timeout);

}  // namespace io::servicerequests

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace varnok::net {

// How a request ended, as its handler sees it after each attempt and its maker after completion.
enum class NetResult : std::int32_t {
  None = 0,     // not finished
  Success = 1,  // the handler accepted it, or the status was below 400
  Failed = 2,   // transfer failure, status 400 or higher, handler write failure or verdict
  TimedOut = 3,
  NoNetwork = 4,  // not started: no network connection was available
  DnsFailure = 5,
  Aborted = 6,  // cancelled, or dropped because the queue shut down or had stopped
};

// Response header names compare without regard to letter case, as HTTP has it.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// The outcome of a request, filled by the network queue's worker.
struct NetError {
  NetResult result = NetResult::None;
  // Status of the last response; -100 until the request has run, 0 when no response arrived.
  std::int32_t status = -100;
  // libcurl's error text of a failed attempt, or the queue's own text; empty otherwise.
  std::string message;
  // Headers of the final response of the last attempt (not of the redirects before it);
  // a later header replaces an earlier one of the same name.
  std::map<std::string, std::string, HeaderNameLess> headers;
  // From the start of the last attempt to its end; 0 unless the request measures time.
  std::int64_t elapsedMs = 0;
};

}  // namespace varnok::net

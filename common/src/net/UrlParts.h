#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnok::net {

// The parts of an address that the network code looks at, read with libcurl's URL parser
// (through CurlApi, so it needs the loaded table). User information is never part of `host`.
// Each thread keeps what it read of its last few addresses (parse, originOf), which a request
// reads when it is made and again for each attempt.
struct UrlParts {
  std::string scheme;  // lower case, as libcurl normalises it
  std::string host;    // without the port; an IPv6 literal keeps its brackets
  std::string port;    // only when the address names one

  // nullopt when the address does not parse or the table is not loaded.
  static std::optional<UrlParts> parse(std::string_view url);

  bool isHttp() const { return scheme == "http" || scheme == "https"; }
  // True for a host that never leaves the machine: "localhost" and names under it (which
  // libcurl resolves to loopback itself), 127.0.0.0/8 and ::1.
  bool isLoopback() const { return isLoopbackHost(host); }
  static bool isLoopbackHost(std::string_view host);
  // host, and ":" + port when the address names one.
  std::string authority() const;
  // "<scheme>://<host>:<port>" with the scheme's default port filled in: two addresses with
  // the same origin reach the same server. Empty when the address does not parse.
  static std::string originOf(std::string_view url);
  // `reference` (a redirect's Location, absolute or relative) read against `base`; empty when
  // either does not parse.
  static std::string resolve(std::string_view base, std::string_view reference);
  // The request headers that describe the request rather than vouch for the sender (the body's
  // type, acceptable answers); every other header may carry a credential.
  static bool isDescribingHeader(std::string_view name);
  // "Location" in any letter case.
  static bool isLocationHeader(std::string_view name);
};

}  // namespace varnok::net

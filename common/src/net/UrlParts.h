#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnok::net {

// The parts of an address that the network code looks at, read with libcurl's URL parser
// (through CurlApi, so it needs the loaded table). User information is never part of `host`.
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
};

}  // namespace varnok::net

#pragma once

#include <string>

namespace varnok::net {

// The two generations of content hosts, settings of the build. Each is a host name with the
// port when the address names one ("legacy-content.localhost:18081"), compared with a request
// address's whole host and port, never as a substring.
struct ContentHosts {
  std::string legacyContent;
  std::string lanyteData;  // pairs with legacyContent
  std::string legacyMetadata;
  std::string lanyteMetadata;  // pairs with legacyMetadata

  // The process-wide settings; constant after start-up.
  static const ContentHosts& current();
  // Replaces the settings; tests call it before their first request.
  static void setForTesting(ContentHosts hosts);
};

}  // namespace varnok::net

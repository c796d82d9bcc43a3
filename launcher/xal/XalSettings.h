#pragma once

#include <cstdint>
#include <string>

namespace xal {

// Where the authentication-library stand-in finds its identity service, and how long it lets a
// request run. A build setting; tests point it at their fake before the library is initialised.
// Thread-safe.
std::string identityServiceUrl();
void setIdentityServiceUrlForTesting(std::string url);

// The timeout of each request to the identity service, in seconds (30 unless a test shortens it).
std::uint32_t requestTimeoutSeconds();
void setRequestTimeoutSecondsForTesting(std::uint32_t seconds);

}  // namespace xal

#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

// Whether this process runs on the throw-away Secret Service that with-test-keyring.sh started:
// the script records the address of the session bus it made, and only that bus counts, so that
// no test ever writes into a developer's own keyring.
inline bool onTestKeyring() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* marked = std::getenv("QUILL_TEST_KEYRING_BUS");
  return bus != nullptr && marked != nullptr && *bus != '\0' && std::string(bus) == marked;
}

inline constexpr const char* kNoTestKeyring =
    "no throw-away Secret Service: run through tests/support/credstore/with-test-keyring.sh "
    "(needs dbus-run-session and gnome-keyring-daemon)";

}  // namespace testsupport

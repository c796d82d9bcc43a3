/*
 * Holds the identity service's address and the request timeout for the whole process, for use from
 * several threads.
 */
#include "launcher/xal/XalSettings.h"

#include <atomic>
#include <mutex>

namespace xal {
namespace {

struct Settings {
  std::mutex mutex;
  std::string identityServiceUrl = QUILL_XAL_IDENTITY_URL;
  std::atomic<std::uint32_t> timeoutSeconds{30};
};

Settings& settings() {
  // Built on first use, so it is ready whichever caller comes first.
  static Settings instance;
  return instance;
}

}  // namespace

std::string identityServiceUrl() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  // The copy is made under the lock, so a later change does not affect the caller's string.
  return settings().identityServiceUrl;
}

void setIdentityServiceUrlForTesting(std::string url) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().identityServiceUrl = std::move(url);
}

std::uint32_t requestTimeoutSeconds() {
  return settings().timeoutSeconds.load();
}

void setRequestTimeoutSecondsForTesting(std::uint32_t seconds) {
  settings().timeoutSeconds = seconds;
}

}  // namespace xal

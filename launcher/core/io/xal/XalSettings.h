#pragma once

#include <cstdint>
#include <string>

namespace io {

// The sign-in library's build settings: the product's client id and title id, the two relying
// parties the launcher asks tokens for, and the game-services API's base addresses (no trailing
// slash). One process-wide record, constant after load and readable from any thread without a
// lock. The default build points the addresses at tools/devservices.
struct XalSettings {
  std::string clientId;  // 16 hexadecimal digits
  std::uint32_t titleId = 0;
  std::string servicesRelyingParty;
  std::string playFabRelyingParty;
  std::string servicesApiProductionUrl;
  std::string servicesApiStagingUrl;

  static XalSettings fromBuildSettings();
};

const XalSettings& xalSettings();
// Replaces the record and returns the one it replaces; only while no other thread reads it.
XalSettings setXalSettingsForTesting(XalSettings settings);

// The game-services API's base address for the launcher settings' "quillmereServicesEnvironment":
// the staging address when it is exactly "STAGING", otherwise the production one.
std::string servicesApiBaseUrl();

}  // namespace io

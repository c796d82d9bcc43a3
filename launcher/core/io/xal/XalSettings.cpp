/*
 * Fills an XalSettings from the build's macros, gives access to the process-wide record, and picks
 * the services address from it. The address lookup goes through xalSettings(), so a record
 * replaced for a test changes its result too.
 */
#include "launcher/core/io/xal/XalSettings.h"

#include "common/src/build/ProcessWideRecord.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/ModelData.h"

namespace io {

XalSettings XalSettings::fromBuildSettings() {
  return XalSettings{
      .clientId = QUILL_XAL_CLIENT_ID,
      .titleId = QUILL_XAL_TITLE_ID,
      .servicesRelyingParty = QUILL_XAL_SERVICES_RELYING_PARTY,
      .playFabRelyingParty = QUILL_XAL_PLAYFAB_RELYING_PARTY,
      .servicesApiProductionUrl = QUILL_SERVICES_API_PRODUCTION_URL,
      .servicesApiStagingUrl = QUILL_SERVICES_API_STAGING_URL,
  };
}

const XalSettings& xalSettings() {
  return ProcessWideRecord<XalSettings>::get();
}

XalSettings setXalSettingsForTesting(XalSettings settings) {
  return ProcessWideRecord<XalSettings>::replaceForTesting(std::move(settings));
}

std::string servicesApiBaseUrl() {
  model::ModelData<model::LauncherSettings>::WriteAccess access;
  // This is a reference into the settings, so access must stay alive until the comparison is done.
  const auto& environment = access.peek().quillmereServicesEnvironment;
  // An unset value, or "staging" in lower case, gives the production address.
  return environment && *environment == "STAGING" ? xalSettings().servicesApiStagingUrl
                                                   : xalSettings().servicesApiProductionUrl;
}

}  // namespace io

/*
 * Gives access to the one process-wide build record and derives a few names from its fields. A
 * namespace-scope reference forces the record into being during static initialisation, and later
 * calls read that same object.
 */
#include "common/src/build/BuildInfo.h"

#include "common/src/build/ProcessWideRecord.h"

namespace {
// Makes the record while the library loads, before any export can be called.
[[maybe_unused]] const BuildInfo& loadedBuildInfo = ProcessWideRecord<BuildInfo>::get();
}  // namespace

const std::string& BuildInfo::updateComponentName() const {
  return updateComponentOverride.empty() ? updateComponent : updateComponentOverride;
}

std::string BuildInfo::workDirectorySuffix() const {
  return "." + productId;
}

std::string BuildInfo::crashReportReleaseName() const {
  return "launcher-core@" + version;
}

const BuildInfo& buildInfo() {
  return ProcessWideRecord<BuildInfo>::get();
}

// The new values are moved into the existing object, so references obtained earlier stay valid and
// show them.
BuildInfo setBuildInfoForTesting(BuildInfo info) {
  return ProcessWideRecord<BuildInfo>::replaceForTesting(std::move(info));
}

#pragma once

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"

// The models that describe the installation itself, filled at start-up before the controller
// exists: the core's version record, the system information and the launch defaults, and the
// crash-report contexts built from them. Everything here runs on the thread that called
// RunLauncher (or SetBootstrapVersionInfo), before other threads of the program touch these
// stores.

// Registers every model type with the reflection layer and logs "Initiated models", once per
// process; later calls do nothing. Not locked: both callers run on the bootstrapper's thread.
void initModelTypes();

// Fills the "versions" store's core record, the "systemInfo" store and the "constants" store,
// each in one write access. Reads (or makes) clientId.txt in `workDirectory`.
void initializeModels(varnok::filesystem::base_filesystem& filesystem,
                      const varnok::filesystem::path& workDirectory,
                      const varnok::filesystem::path& applicationDirectory,
                      bool disableGPU,
                      bool debugGPU);

// Attaches the crash-report contexts "system_info", "settings" and "profiles_settings", in that
// order, from the stores as they are now; does nothing without a crash reporter.
void attachCrashReportContexts();

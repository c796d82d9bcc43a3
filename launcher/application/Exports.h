#pragma once

#include <memory>

namespace logging {
class LogSystem;
}

// The C entry points of libquillmere-core.so, which the bootstrapper loads with dlopen and
// calls from one thread: the settings first (any number of times, the last call winning,
// except the licence notices, which accumulate), then RunLauncher once per process. Texts are
// NUL-terminated UTF-8 and never null unless stated.
#define QUILL_EXPORT extern "C" __attribute__((visibility("default")))

// The version of this set of exports: 1.
QUILL_EXPORT int GetABIVersion();
// Adds the bootstrapper's licence notices (a notice document, JSON; copied, read when the
// credits list is first asked for) to the credits list. Only notices added before RunLauncher
// reach the credits model.
QUILL_EXPORT void SetBootstrapLicenseInfo(const char* licences);
// Stores the bootstrapper's version as the "bootstrap" record of the versions model.
QUILL_EXPORT void SetBootstrapVersionInfo(const char* name, const char* commit, const char* time);
// "quillmere" or "unified" select the launcher (true); anything else gives false.
QUILL_EXPORT bool SetLauncherType(const char* type);
// Makes the caller's log system the current one, so that RunLauncher opens no log file. The
// caller and the library share that object, so both are built with the same toolset.
QUILL_EXPORT void SetLogger(std::shared_ptr<logging::LogSystem>* logSystem);
// The update-manifest address; null or empty clears it.
QUILL_EXPORT void SetUpdateManifestURL(const char* url);
// Runs the launcher (or a browser sub-process) and returns the process exit code. `workDir`
// and `lockDir` are the defaults (may be empty); `instance`, `argc` and `argv` are not read:
// the arguments come from the process's own command line.
QUILL_EXPORT int RunLauncher(const char* workDir,
                             void* instance,
                             const char* lockDir,
                             int argc,
                             char** argv);

// The exports' types, for the bootstrapper's dlsym.
using GetABIVersionFunction = int (*)();
using SetBootstrapLicenseInfoFunction = void (*)(const char*);
using SetBootstrapVersionInfoFunction = void (*)(const char*, const char*, const char*);
using SetLauncherTypeFunction = bool (*)(const char*);
using SetLoggerFunction = void (*)(std::shared_ptr<logging::LogSystem>*);
using SetUpdateManifestURLFunction = void (*)(const char*);
using RunLauncherFunction = int (*)(const char*, void*, const char*, int, char**);

#pragma once

#include <string>

#include "launcher/application/Exports.h"

// The launcher core, loaded with dlopen from the bootstrapper's own directory (never through a
// search path or a setting: which library runs is fixed by where the launcher is installed),
// with its exports looked up: libquillmere-core.so when the environment names a display, else
// libquillmere-core-windowless.so, the same core without the browser engine, which would only
// cost memory and start-up time there. Owned by main; the library stays loaded until the
// process ends.
class CoreLibrary {
 public:
  // The libraries' file names beside the executable.
  static constexpr const char* kFileName = "libquillmere-core.so";
  static constexpr const char* kWindowlessFileName = "libquillmere-core-windowless.so";

  // The file name for this environment: the windowed core when DISPLAY or WAYLAND_DISPLAY is set.
  static const char* fileNameForEnvironment();

  // Loads the library and looks up every export. False, with `error` saying why, when the
  // library cannot be loaded, lacks an export or offers another set of exports.
  bool load(std::string& error);

  GetABIVersionFunction GetABIVersion = nullptr;
  SetBootstrapLicenseInfoFunction SetBootstrapLicenseInfo = nullptr;
  SetBootstrapVersionInfoFunction SetBootstrapVersionInfo = nullptr;
  SetLauncherTypeFunction SetLauncherType = nullptr;
  SetLoggerFunction SetLogger = nullptr;
  SetUpdateManifestURLFunction SetUpdateManifestURL = nullptr;
  RunLauncherFunction RunLauncher = nullptr;

 private:
  template <class F>
  bool find(F& function, const char* name, std::string& error);

  void* handle_ = nullptr;
};

#pragma once

#include <string>

#include "launcher/application/Exports.h"

// libquillmere-core.so, loaded with dlopen from the bootstrapper's own directory (never through
// a search path or a setting: which library runs is fixed by where the launcher is installed),
// with its exports looked up. Owned by main; the library stays loaded until the process ends.
class CoreLibrary {
 public:
  // The library's file name beside the executable.
  static constexpr const char* kFileName = "libquillmere-core.so";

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

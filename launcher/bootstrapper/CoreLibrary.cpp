/*
 * Picks the core library for the environment, loads it from the executable's directory and fills
 * the public function pointers. A failed load can leave some pointers set and the library open, so
 * callers must go by the result of load() and not by the pointers.
 */
#include "launcher/bootstrapper/CoreLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

#include "launcher/platform/system/UserDirectories.h"

namespace {

// The set of exports this bootstrapper is written against.
constexpr int kAbiVersion = 1;

}  // namespace

const char* CoreLibrary::fileNameForEnvironment() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    // A variable that is set but empty counts as missing.
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0')
      return kFileName;
  }
  return kWindowlessFileName;
}

template <class F>
bool CoreLibrary::find(F& function, const char* name, std::string& error) {
  function = reinterpret_cast<F>(::dlsym(handle_, name));
  if (function == nullptr)
    error = std::string("the core library has no export ") + name;
  return function != nullptr;
}

bool CoreLibrary::load(std::string& error) {
  const std::string executable = platform::executablePath();
  const std::size_t slash = executable.rfind('/');
  if (slash == std::string::npos) {
    error = "the launcher cannot find its own directory";
    return false;
  }
  // The slash is kept: "/opt/app/launcher" gives "/opt/app/" plus the file name.
  const std::string file = executable.substr(0, slash + 1) + fileNameForEnvironment();
  // RTLD_NOW makes an unresolved function fail here rather than at its first call.
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    error = reason != nullptr ? reason : "cannot load " + file;
    return false;
  }
  // Stops at the first missing export, which is the one `error` names.
  if (!find(GetABIVersion, "GetABIVersion", error) ||
      !find(SetBootstrapLicenseInfo, "SetBootstrapLicenseInfo", error) ||
      !find(SetBootstrapVersionInfo, "SetBootstrapVersionInfo", error) ||
      !find(SetLauncherType, "SetLauncherType", error) || !find(SetLogger, "SetLogger", error) ||
      !find(SetUpdateManifestURL, "SetUpdateManifestURL", error) ||
      !find(RunLauncher, "RunLauncher", error)) {
    return false;
  }
  if (GetABIVersion() != kAbiVersion) {
    error = "the core library offers another set of exports (ABI version " +
            std::to_string(GetABIVersion()) + ")";
    return false;
  }
  return true;
}

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/src/utils/RegistryReader.h"

namespace platform {
class RegistryFile;
}

// How the launcher itself was installed, read from the uninstall entries of the machine's
// registry (on Linux the registry stand-in file). Nothing is cached: each call reads the
// registry anew. Nothing is reported: a missing key or value only gives an empty result.
// Stateless; callable from any thread.
namespace lanyte {

// The display name the launcher's uninstall entry begins with.
inline constexpr std::string_view kLauncherDisplayName = "Quillmere Launcher";

// The uninstall roots below HKEY_LOCAL_MACHINE, in the order they are tried.
inline constexpr std::string_view kUninstallRoots[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};

// The name of the first uninstall entry (first root first, then by enumeration order) whose
// "DisplayName" begins with kLauncherDisplayName, case-sensitively; empty when none does.
std::string findInstalledProductCode(const platform::RegistryFile& registry);

// The "DisplayVersion" of the product's uninstall entry; empty when unknown.
std::string readInstalledVersion(const platform::RegistryFile& registry,
                                 const std::string& productCode);

// Whether the product's "InstallLocation" is the program-files directory of the system facts
// or lies below it (the directory followed by "/"), compared byte for byte; nothing when either
// is unknown.
std::optional<bool> isDefaultInstallLocation(const platform::RegistryFile& registry,
                                             const std::string& productCode);

// The value `name` of the product's entry in the first root that has a non-empty one.
std::string readUninstallValue(const platform::RegistryFile& registry,
                               const std::string& productCode, std::string_view name);

// The data of the value whose name, up to its first NUL, is exactly `name` (case-sensitive),
// up to the data's first NUL; empty when the key has no such value. The value's type is not
// looked at.
std::string readRegistryStringValue(const RegistryValues& values, std::string_view name);

}  // namespace lanyte

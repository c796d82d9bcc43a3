/*
 * Finds the launcher among the uninstall entries of a registry file and reads its details. The
 * product code is the subkey name found by findInstalledProductCode; callers hand it to the
 * version and location readers, which search the same roots again. Something not found comes back
 * as an empty string or nullopt.
 */
#include "launcher/core/lanyte/InstalledLauncher.h"

#include "launcher/platform/registry/RegistryFile.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace lanyte {
namespace {

constexpr std::uint32_t kLocalMachine = 3;  // HKEY_LOCAL_MACHINE in registryRootKeys

// Without a NUL, find gives npos and substr keeps the whole text.
std::string_view upToNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

std::string joinKey(std::string_view root, std::string_view subKey) {
  std::string key(root);
  key += '\\';
  key += subKey;
  return key;
}

// The first entry below one uninstall root that names the launcher.
std::string findUninstallSubkey(const platform::RegistryFile& registry, std::string_view root) {
  for (const std::string& name : registry.subKeys(kLocalMachine, root)) {
    const std::optional<RegistryValues> values = registry.readKey(kLocalMachine, joinKey(root, name));
    // A prefix match, so a display name with a suffix still counts.
    if (values && readRegistryStringValue(*values, "DisplayName").starts_with(kLauncherDisplayName))
      return std::string(upToNul(name));
  }
  return {};
}

}  // namespace

// The first matching name wins; a missing value and an empty one look the same to the caller.
std::string readRegistryStringValue(const RegistryValues& values, std::string_view name) {
  for (const auto& [valueName, data] : values) {
    if (upToNul(valueName) == name)
      return std::string(upToNul(data));
  }
  return {};
}

std::string findInstalledProductCode(const platform::RegistryFile& registry) {
  for (std::string_view root : kUninstallRoots) {
    std::string code = findUninstallSubkey(registry, root);
    if (!code.empty())
      return code;
  }
  return {};
}

std::string readUninstallValue(const platform::RegistryFile& registry,
                               const std::string& productCode, std::string_view name) {
  // An empty code would make a key that ends in a bare backslash and names no entry.
  if (productCode.empty())
    return {};
  for (std::string_view root : kUninstallRoots) {
    const std::optional<RegistryValues> values =
        registry.readKey(kLocalMachine, joinKey(root, productCode));
    if (!values)
      continue;
    // An entry without this value does not end the search: a later root may still supply it.
    std::string text = readRegistryStringValue(*values, name);
    if (!text.empty())
      return text;
  }
  return {};
}

std::string readInstalledVersion(const platform::RegistryFile& registry,
                                 const std::string& productCode) {
  return readUninstallValue(registry, productCode, "DisplayVersion");
}

// Returns nullopt when either directory is unknown, which differs from false, a known location
// elsewhere.
std::optional<bool> isDefaultInstallLocation(const platform::RegistryFile& registry,
                                             const std::string& productCode) {
  const std::string location = readUninstallValue(registry, productCode, "InstallLocation");
  if (location.empty())
    return std::nullopt;
  const std::string& directory = platform::platformFacts().programFilesDirectory;
  if (directory.empty())
    return std::nullopt;
  // A sibling such as "<directory> Custom" only shares a prefix; it is not below the directory.
  if (!location.starts_with(directory))
    return false;
  // With "C:/Apps" as directory, "C:/Apps/X" has a slash at index 7 and passes, while "C:/AppsX"
  // fails. A directory that ends in a slash has already matched its separator.
  return location.size() == directory.size() || directory.ends_with('/') ||
         location[directory.size()] == '/';
}

}  // namespace lanyte

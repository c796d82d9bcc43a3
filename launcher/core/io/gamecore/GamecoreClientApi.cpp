/*
 * Finds the installed store edition by its package family name among the current user's registry
 * classes and starts it through the activation manager. initialize has to come first, because it
 * creates the manager that both the lookup and the launch depend on. A successful lookup keeps the
 * application id in amuid; launch uses that value and runs the lookup itself only while it is
 * empty. Nothing here locks these members, so calls must not overlap.
 */
#include "launcher/core/io/gamecore/GamecoreClientApi.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/text/Utf.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/platform/activation/ActivationManager.h"
#include "launcher/platform/registry/RegistryFile.h"

namespace io::gamecore {
namespace {

constexpr std::uint32_t kCurrentUser = 2;  // HKEY_CURRENT_USER in registryRootKeys
constexpr std::size_t kAppUserModelIdCapacity = 1024;

std::string toUtf8(const std::u16string& text) {
  return varnok::text::utf16ToUtf8(text).value_or(std::string());
}

// The key's "AppUserModelID" up to its first NUL; empty when missing or longer than the
// system's buffer for it.
std::u16string appUserModelId(const RegistryValues& values) {
  const auto value = values.find("AppUserModelID");
  if (value == values.end())
    return {};
  std::u16string text = varnok::text::utf8ToUtf16(value->second).value_or(std::u16string());
  // find gives npos when there is no NUL, and min then keeps the full length; "ab", NUL, "cd" is
  // cut to "ab".
  text.resize(std::min(text.size(), text.find(u'\0')));
  // 1023 code units pass and 1024 are refused, which leaves room for a terminator.
  return text.size() < kAppUserModelIdCapacity ? text : std::u16string();
}

}  // namespace

const std::string& GamecoreClientApiWin32::defaultPackageFamilyName() {
  static const std::string name = QUILL_STORE_LAUNCHER_PACKAGE_FAMILY;
  return name;
}

GamecoreClientApiWin32::GamecoreClientApiWin32(std::string packageFamilyName)
    : packageFamilyName_(std::move(packageFamilyName)) {}

GamecoreClientApiWin32::~GamecoreClientApiWin32() = default;

void GamecoreClientApiWin32::initialize() {
  std::int32_t status = 0;
  // A failure is only logged; the null manager then makes getInstallState answer NotSupported.
  activationManager = platform::ActivationManager::create(status);
  if (!activationManager)
    QUILL_LOG(Warning) << "Failed to init ApplicationActivationManager (" << status << ")";
}

bool GamecoreClientApiWin32::isSupportedVersion(const std::string& version) {
  // strtod alone would also take leading blanks, a sign or "inf", so the text must begin with a
  // digit.
  if (version.empty() || version.front() < '0' || version.front() > '9')
    return false;
  // Reading stops at the second dot: "10.0.19045" gives 10.0 and passes, "6.3.9600" gives 6.3 and
  // does not.
  return std::strtod(version.c_str(), nullptr) >= 10.0;
}

std::vector<std::string> GamecoreClientApiWin32::enumerateSubKeys(
    const platform::RegistryFile& registry, const std::string& keyPath) {
  std::vector<std::string> paths;
  for (const std::string& name : registry.subKeys(kCurrentUser, keyPath))
    paths.push_back(keyPath + "\\" + name);
  return paths;
}

GamecoreClientInstallState GamecoreClientApiWin32::getInstallState() {
  std::string version;
  {
    // The block ends this access before the registry is scanned.
    model::SystemInfo::WriteAccess system;
    version = system.peek().version;
  }
  if (!activationManager || !isSupportedVersion(version))
    return GamecoreClientInstallState::NotSupported;
  varnok::filesystem::posix_filesystem filesystem;
  const platform::RegistryFile registry(filesystem, platform::RegistryFile::defaultPath());
  const std::u16string family =
      varnok::text::utf8ToUtf16(packageFamilyName_).value_or(std::u16string());
  for (const std::string& entry : enumerateSubKeys(registry, "SOFTWARE\\Classes")) {
    const std::optional<RegistryValues> application =
        registry.readKey(kCurrentUser, entry + "\\Application");
    if (!application)
      continue;
    std::u16string value = appUserModelId(*application);
    // Every text starts with the empty one, so without the first test an empty or unconvertible
    // family name would match the first class read.
    if (!family.empty() && value.starts_with(family)) {
      amuid = std::move(value);
      QUILL_LOG(Info) << "Found matching amuid : " << toUtf8(amuid);
      return GamecoreClientInstallState::Installed;
    }
  }
  QUILL_LOG(Info) << "Did not find matching amuid";
  return GamecoreClientInstallState::NotInstalled;
}

void GamecoreClientApiWin32::launch() {
  if (amuid.empty()) {
    QUILL_LOG(Debug) << "Amuid not set";
    switch (getInstallState()) {
      case GamecoreClientInstallState::NotInstalled:
        QUILL_LOG(Warning) << "Amuid not found during Windows Store Launcher launch request";
        return;
      case GamecoreClientInstallState::NotSupported:
        QUILL_LOG(Warning)
            << "The current platform does not support the g Windows Store Launcher launcher";
        return;
      case GamecoreClientInstallState::Installed:
        break;
    }
  }
  // Installed implies a manager, so this catches an amuid kept from an earlier lookup when a later
  // initialize failed.
  if (!activationManager) {
    QUILL_LOG(Warning)
        << "The current platform does not support the g Windows Store Launcher launcher";
    return;
  }
  const std::int32_t result =
      activationManager->activate(amuid, u"--qmlAllowProcessLockRetries", processId);
  if (result < 0) {
    QUILL_LOG_REPORT(Warning) << "Failed to launch Windows Store Launcher (" << result << ")";
    return;
  }
  QUILL_LOG(Info) << "Launching Windows Store Launcher with Pid : " << processId;
}

}  // namespace io::gamecore

#include "launcher/core/controller/PagePathRoots.h"

#include <optional>
#include <string>
#include <system_error>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/core/model/Constants.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

namespace controller {
namespace {

using varnok::filesystem::base_filesystem;
using varnok::filesystem::path;

// Folders of the system whose whole tree is refused. (Root's home is not among them: as every
// home, it is refused itself, and what the user keeps in it is the user's.)
constexpr const char* kSystemTrees[] = {"/bin",   "/boot",   "/dev", "/etc",  "/lib",
                                        "/lib32", "/lib64", "/libx32", "/opt", "/proc",
                                        "/run",   "/sbin",   "/srv", "/sys",  "/usr",
                                        "/var"};
// Shared folders refused themselves, though a folder below them may be a user's own.
constexpr const char* kSharedFolders[] = {"/", "/home", "/media", "/mnt", "/tmp"};

bool contains(base_filesystem& filesystem, const path& directory, const path& p) {
  std::error_code ec;
  const bool inside = filesystem.contains(directory, p, ec);
  return inside && !ec;
}

bool sameFolder(base_filesystem& filesystem, const path& a, const path& b) {
  return contains(filesystem, a, b) && contains(filesystem, b, a);
}

const char* const kCrashReports = "crash-reports";

// Whether `child`, named below `parent`, is a folder of its own inside it: not `parent` itself
// and not led out of it by a link.
bool isOwnSubfolder(base_filesystem& filesystem, const path& parent, const path& child) {
  return contains(filesystem, parent, child) && !sameFolder(filesystem, parent, child);
}

}  // namespace

bool isRefusedPageFolder(base_filesystem& filesystem, const path& folder) {
  std::error_code ec;
  const path resolved = filesystem.weakly_canonical(folder, ec);
  if (ec || !resolved.is_rooted())
    return true;
  const path home = getUserProfilePath();
  if (home.is_rooted() && contains(filesystem, resolved, home))
    return true;
  for (const char* tree : kSystemTrees) {
    if (contains(filesystem, path::from_native_string(tree), resolved))
      return true;
  }
  for (const char* shared : kSharedFolders) {
    if (sameFolder(filesystem, path::from_native_string(shared), resolved))
      return true;
  }
  return false;
}

std::optional<MethodError> pageFolderRefusal(base_filesystem& filesystem, const path& folder) {
  if (folder.empty())
    return MethodError(MethodErrorCodes::FORBIDDEN_PATH, "The path is empty");
  const MethodError notAllowed(MethodErrorCodes::FORBIDDEN_PATH,
                               "The proposed path is not allowed");
  // A relative folder would move with the current directory.
  if (!folder.is_rooted())
    return notAllowed;
  path appDir;
  {
    model::SystemInfo::WriteAccess system;
    appDir = path::from_native_string(system.peek().appDir);
  }
  std::error_code ec;
  const bool withinApp = !appDir.empty() && filesystem.contains(appDir, folder, ec);
  if (ec) {
    QUILL_LOG_BREADCRUMB(Error, file) << "Failed to determine if " << folder
                                      << " is in the app directory, Error: " << ec.message();
    return notAllowed;
  }
  if (withinApp || isRefusedPageFolder(filesystem, folder))
    return notAllowed;
  return std::nullopt;
}

PagePathRoots currentPagePathRoots(base_filesystem& filesystem, const path& workDir) {
  // The folders are copied out under each store's lock and checked after it is released.
  std::string libraryText;
  std::vector<std::string> installedIds;
  std::vector<std::string> gameDirTexts;
  std::string defaultGameDirectory;
  {
    model::LauncherSettings::WriteAccess settings;
    libraryText = settings.peek().productLibraryDir;
  }
  {
    model::ProductInfo::WriteAccess products;
    for (const auto& [id, product] : products.peek().products) {
      if (product.isInstalled)
        installedIds.push_back(id);
    }
  }
  {
    // Set by the launcher itself, not by the page.
    model::Constants::WriteAccess constants;
    defaultGameDirectory = constants.peek().defaultGameDirectory;
  }
  {
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    for (const auto& [id, profile] : profiles.peek().profiles) {
      if (profile.gameDir)
        gameDirTexts.push_back(*profile.gameDir);
    }
  }

  PagePathRoots roots;
  roots.writable.push_back(workDir);
  roots.openable.push_back(workDir);
  const auto allowedFolder = [&filesystem](const std::string& text) -> std::optional<path> {
    if (text.empty())
      return std::nullopt;
    path folder = path::from_native_string(text);
    if (!folder.is_rooted() || isRefusedPageFolder(filesystem, folder))
      return std::nullopt;
    return folder;
  };
  const auto addGameDirectory = [&roots, &filesystem](const path& gameDir) {
    roots.openable.push_back(gameDir);
    // A "crash-reports" link would make wherever it points writable.
    if (const path crashReports = gameDir / kCrashReports;
        isOwnSubfolder(filesystem, gameDir, crashReports))
      roots.writable.push_back(crashReports);
  };
  if (const std::optional<path> library = allowedFolder(libraryText)) {
    roots.openable.push_back(*library);
    for (const std::string& id : installedIds) {
      // The id names the install directory below the library: one plain name only.
      const path installDir = *library / path::from_generic_string(id);
      if (!id.empty() && isOwnSubfolder(filesystem, *library, installDir))
        roots.writable.push_back(installDir);
    }
  }
  if (!defaultGameDirectory.empty())
    addGameDirectory(path::from_native_string(defaultGameDirectory));
  for (const std::string& text : gameDirTexts) {
    if (const std::optional<path> gameDir = allowedFolder(text))
      addGameDirectory(*gameDir);
  }
  return roots;
}

}  // namespace controller

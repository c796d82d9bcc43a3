/*
 * Connects the launcher with the operating system: environment variables, user and program
 * directories, machine facts, message boxes, opening paths with the desktop, and the stored client
 * id. Many functions are thin calls into the platform layer. Two have a flow of their own:
 * openWithShell, which the open functions steer with an OpenKind, and getClientId, which falls
 * back to regenerateClientId. Failures are logged or reported in the former two, and callers see
 * false or an empty string; the directory functions fall back to the current directory.
 */
#include "launcher/core/io/SystemUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "common/src/filesystem/file_replacement.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"
#include "common/src/uuid/Uuid.h"
#include "launcher/platform/messagebox/MessageBox.h"
#include "launcher/platform/shell/ShellOpen.h"
#include "launcher/platform/system/LocaleLanguages.h"
#include "launcher/platform/system/PlatformFacts.h"
#include "launcher/platform/system/UserDirectories.h"

namespace fs = varnok::filesystem;

namespace {

fs::base_filesystem& systemFilesystem() {
  // Built on first use, which C++ makes thread-safe, so callers do not depend on the order of
  // static initialisation.
  static fs::posix_filesystem filesystem;
  return filesystem;
}

// "." is relative, so the fallback follows the working directory at the time the path is used.
fs::path pathOrCurrent(const std::string& directory) {
  return fs::path::from_native_string(directory.empty() ? std::string(".") : directory);
}

// What differs between opening a directory and opening a file.
struct OpenKind {
  fs::file_type type;
  const char* wrongTypeText;                   // logged when the path is of another type
  const char* wrongTypeReport;                 // reported then; null for none
  const char* openerFailedReport;              // reported when the opener fails
  const char* statusFailedReport;              // reported when the status query fails
  bool (*refused)(const fs::path& canonical);  // null: everything of the type is opened
};

bool isExecutableFile(const fs::path& canonical) {
  struct stat info {};
  const std::string native = canonical.string();
  // One execute bit for owner, group or others is enough: 0644 & 0111 is 0, while 0744 & 0111 is
  // not.
  const bool executable = ::stat(native.c_str(), &info) == 0 && (info.st_mode & 0111) != 0;
  const std::string extension = varnok::text::toLower(canonical.extension());
  // A ".desktop" file can name a command to launch, so it is refused even without an execute bit.
  return executable || extension == ".desktop";
}

// A result of true means that the opener was started, not that it succeeded; its outcome goes to
// `onOpenerExit`, if one is given.
bool openWithShell(fs::base_filesystem& filesystem, const fs::path& target, const OpenKind& kind,
                   std::function<void(bool)> onOpenerExit = {}) {
  std::error_code ec;
  const fs::file_status status = filesystem.status(target, ec);
  if (status.type == kind.type) {
    std::error_code ignored;
    // Links are resolved first so that `refused` judges the real target: a link "notes.txt" to
    // "run.sh" is judged as "run.sh". The opener then gets that same path. If resolving fails, the
    // given path is used.
    fs::path canonical = filesystem.canonical(target, ignored);
    if (canonical.empty())
      canonical = target;
    if (kind.refused != nullptr && kind.refused(canonical)) {
      QUILL_LOG_BREADCRUMB(Error, file)
          << "Couldn't open " << target << ": executable files are not opened";
      return false;
    }
    // The opener's outcome arrives later, on its reaper's thread: the caller never waits.
    const auto openerFailed = [target, report = kind.openerFailedReport] {
      QUILL_LOG_BREADCRUMB(Error, file) << "Couldn't open " << target;
      QUILL_REPORT(Error) << report;
    };
    if (platform::shellOpen(canonical.string(), [openerFailed, onOpenerExit](bool succeeded) {
          if (!succeeded)
            openerFailed();
          if (onOpenerExit)
            onOpenerExit(succeeded);
        })) {
      return true;
    }
    openerFailed();
    return false;
  }
  // Reached when the type did not match. An error code means the status query failed; without one,
  // the path is of another type.
  if (ec) {
    QUILL_LOG_BREADCRUMB(Error, file)
        << "Couldn't open " << target << ": error " << ec.value() << ": " << ec.message();
    QUILL_REPORT(Error) << kind.statusFailedReport;
    return false;
  }
  QUILL_LOG_BREADCRUMB(Error, file) << "Couldn't open " << target << kind.wrongTypeText;
  if (kind.wrongTypeReport != nullptr)
    QUILL_REPORT(Error) << kind.wrongTypeReport;
  return false;
}

// Writes a new client id to `file`; the empty string when that fails. The id reaches the file's
// name only whole (a temporary file beside it, on the disk before it is renamed over it), so a
// failed write leaves the previous file, or none.
std::string regenerateClientId(fs::base_filesystem& filesystem, const std::string& file) {
  QUILL_LOG(Info) << "No client id found or forcing regeneration. Regenerating...";
  const Uuid uuid = generateUuid();
  if (!uuid.engaged) {
    QUILL_REPORT(Error) << "Unable to generate UUID for a new client id.";
    return {};
  }
  const std::string text = uuid.toString();
  const fs::WriteResult written = fs::replace_file(filesystem, fs::path::from_native_string(file),
                                                   text, fs::creation_mode::owner_only);
  // Told apart from the later steps just for the wording of the report; both cases return an empty
  // id.
  if (written.failedStep == fs::WriteStep::open) {
    QUILL_REPORT(Error) << "Couldn't open client id file (" << file
                        << ") for writing. Error Message: " << written.error.message();
    return {};
  }
  if (!written.ok()) {
    QUILL_REPORT(Error) << "Couldn't write client id to file (" << file
                        << "). Error Message: " << written.error.message();
    return {};
  }
  // Returned only after it was stored, so the caller does not get an id that a later call could
  // not read back.
  return text;
}

}  // namespace

// Variables that can change which Java is found, which classes it loads or which options it takes.
std::vector<std::string> javaEnvironmentVariables() {
  return {"JAVA_ARGS",     "CLASSPATH",    "CONFIGPATH",        "JAVA_HOME",       "JRE_HOME",
          "_JAVA_OPTIONS", "JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"};
}

// Changes this process's own environment, which child processes inherit by default. unsetenv must
// not run while another thread reads the environment.
void clearJavaEnvironment() {
  for (const std::string& name : javaEnvironmentVariables())
    unsetenv(name.c_str());
}

// Must be called right after the failed call, since later library calls may overwrite errno.
std::error_code getLastErrorCode() {
  return std::error_code(errno, std::system_category());
}

std::vector<std::string> getPreferredUILanguages() {
  return platform::preferredLanguagesFromLocale();
}

bool openDirectoryInExplorer(fs::base_filesystem& filesystem, const fs::path& directory) {
  return openDirectoryInExplorer(filesystem, directory, {});
}

bool openDirectoryInExplorer(fs::base_filesystem& filesystem, const fs::path& directory,
                             std::function<void(bool)> onOpenerExit) {
  // `refused` is null because directories normally carry execute bits, so isExecutableFile would
  // refuse them. A path of another type is logged but not reported.
  static constexpr OpenKind kDirectory{fs::file_type::directory,
                                       ": not a directory",
                                       nullptr,
                                       "Failed to open directory",
                                       "Failed to open directory path",
                                       nullptr};
  return openWithShell(filesystem, directory, kDirectory, std::move(onOpenerExit));
}

bool openFileWithShell(fs::base_filesystem& filesystem, const fs::path& file) {
  static constexpr OpenKind kFile{
      fs::file_type::regular, ": not a file",        "Failed to open path (it's not a file)",
      "Failed to open file",  "Failed to open path", isExecutableFile};
  return openWithShell(filesystem, file, kFile);
}

std::string getClientId(fs::base_filesystem& filesystem,
                        const std::string& clientIdFile,
                        bool forceRegeneration) {
  const fs::path file = fs::path::from_native_string(clientIdFile);
  std::error_code ec;
  // With forceRegeneration the existing file is not even queried. A path that is not a regular
  // file leads to a new id as well.
  if (!forceRegeneration && filesystem.status(file, ec).type == fs::file_type::regular) {
    const std::size_t size = filesystem.file_size(file, ec);
    // A failed size query returns an empty id and leaves the file alone, whereas a failed open or
    // read below goes on to replace it.
    if (ec) {
      QUILL_REPORT(Error) << "Couldn't get client id file (" << clientIdFile
                          << ") size for reading. Error Message: " << ec.message();
      return {};
    }
    fs::file_handle handle = filesystem.open_file(file, "r", ec);
    std::string id;
    const bool read = handle != nullptr && filesystem.read(handle, id, size, ec);
    // A separate code, so that closing does not overwrite the read error that the report shows.
    std::error_code closeError;
    filesystem.close_file(handle, closeError);
    if (read)
      return id;
    QUILL_REPORT(Error) << "Couldn't open client id file (" << clientIdFile
                        << ") for read. Error Message: " << ec.message();
  }
  return regenerateClientId(filesystem, clientIdFile);
}

fs::path getLocalAppDataPath() {
  const std::string directory = platform::dataHomeDirectory();
  std::error_code ec;
  // A missing directory is created with access for its owner only. When none is known or creating
  // it fails, the current directory is used.
  if (directory.empty() ||
      !systemFilesystem().create_directories(fs::path::from_native_string(directory),
                                             fs::creation_mode::owner_only, ec)) {
    return pathOrCurrent({});
  }
  return fs::path::from_native_string(directory);
}

fs::path getUserProfilePath() {
  return pathOrCurrent(platform::homeDirectory());
}

// A fixed text in Windows notation; it is not looked up in the environment.
std::string userProfileAlias() {
  return "%USERPROFILE%";
}

fs::path getExecutableDirectory() {
  const std::string executable = platform::executablePath();
  const std::size_t slash = executable.rfind('/');
  // For "/opt/app/run" the last slash is at 8 and the result is "/opt/app". For "/run" it is at 0,
  // where the substring would be empty and turn into ".", so the root is returned here.
  if (slash == 0)
    return fs::path::from_native_string("/");
  return pathOrCurrent(slash == std::string::npos ? executable : executable.substr(0, slash));
}

std::string getArchitectureName() {
  return platform::platformFacts().architecture;
}

std::string getWindowsProductName() {
  return platform::platformFacts().productName;
}

std::string getOSVersionString() {
  return platform::platformFacts().osVersion;
}

// There is no space before the parenthesis: "app" and "2" give "app/2(product; version;
// architecture)".
std::string buildUserAgent(const std::string& product, const std::string& version) {
  return product + "/" + version + "(" + getWindowsProductName() + "; " + getOSVersionString() +
         "; " + getArchitectureName() + ")";
}

void showMessageBox(const std::string& text, const std::string& caption) {
  platform::showMessage(text, caption);
}

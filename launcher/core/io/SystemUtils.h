#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"

// The launcher's small services over the platform: the Java-related environment, the user's
// UI languages, opening files and directories with the desktop, the persisted client id, the
// system facts the launcher reports and the HTTP user agent built from them, and a plain message
// box. (The network check is in NetworkAwareness.h, UUIDs in common/src/uuid.)
//
// Callable from any thread, except clearJavaEnvironment, which changes the process environment
// and so runs before other threads start. None of them throws on a platform failure.

// The Java-related environment variables, in the order they are cleared.
std::vector<std::string> javaEnvironmentVariables();

// Removes every variable of javaEnvironmentVariables from the process environment, so that
// processes started later (the game among them) do not inherit them.
void clearJavaEnvironment();

// The calling thread's last system error (errno), in the system category.
std::error_code getLastErrorCode();

// The user's preferred UI languages as tags such as "en-US", most preferred first, from the
// locale variables; empty when none is named.
std::vector<std::string> getPreferredUILanguages();

// Opens a directory in the desktop's file browser without waiting for it. False, with a log
// line (and for a failed status query or a failed start a crash report), when `directory` is
// not a directory or the opener could not start; an opener that fails after starting is logged
// and reported from its reaper's thread.
bool openDirectoryInExplorer(varnok::filesystem::base_filesystem& filesystem,
                             const varnok::filesystem::path& directory);
// The same; the reaper's thread then calls `onOpenerExit` with whether the opener succeeded
// (see platform::shellOpen).
bool openDirectoryInExplorer(varnok::filesystem::base_filesystem& filesystem,
                             const varnok::filesystem::path& directory,
                             std::function<void(bool succeeded)> onOpenerExit);

// Opens a regular file with the program the desktop associates with it. Executable files (any
// execute permission bit) and desktop entries (".desktop") are refused, since opening them
// would run them. Never waits for the opener. False, with a log line (and a crash report except
// for a refused file), when it is not a regular file, is refused or the opener could not start;
// an opener that fails after starting is logged and reported from its reaper's thread.
bool openFileWithShell(varnok::filesystem::base_filesystem& filesystem,
                       const varnok::filesystem::path& file);

// The client id kept in the file `clientIdFile` (clientId.txt in the work directory): its bytes
// unchanged when it is a readable regular file; otherwise (or when `forceRegeneration`) a new
// UUID text, written to the file (readable by the user only) and returned. The file is replaced
// whole or not at all. The empty string when the file's size cannot be taken, or no UUID can be
// made or written.
std::string getClientId(varnok::filesystem::base_filesystem& filesystem,
                        const std::string& clientIdFile,
                        bool forceRegeneration);

// The user's local application-data directory ($XDG_DATA_HOME, else ~/.local/share), created
// when missing; "." when there is none.
varnok::filesystem::path getLocalAppDataPath();

// The user's profile directory ($HOME); "." when there is none.
varnok::filesystem::path getUserProfilePath();

// The alias under which log text shows the user's profile directory: "%USERPROFILE%".
std::string userProfileAlias();

// The directory of the running executable.
varnok::filesystem::path getExecutableDirectory();

// "arm64", "x86_64" or "x86": the machine's architecture, not the process's.
std::string getArchitectureName();

// The system's product name, such as "Debian GNU/Linux 12 (bookworm)"; "Linux unknown version"
// when the system names none.
std::string getWindowsProductName();

// The system's major and minor version joined by ".".
std::string getOSVersionString();

// product "/" version "(" product name "; " OS version "; " architecture ")", for example
// "QuillmereLauncher/2.3.240(Debian GNU/Linux 12 (bookworm); 6.1; x86_64)".
std::string buildUserAgent(const std::string& product, const std::string& version);

// Shows `text` under `caption` to the user and returns when that is done (standard error for
// now: see launcher/platform/messagebox).
void showMessageBox(const std::string& text, const std::string& caption);

// quillmere-launcher: checks its command line, loads the launcher core, hands it the
// bootstrapper's settings and runs it, unless a launcher already runs in the same work
// directory: then that one is asked to show its window.

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "launcher/application/CommandLine.h"
#include "launcher/application/LicenceDocuments.h"
#include "launcher/bootstrapper/CoreLibrary.h"
#include "launcher/bootstrapper/SingleInstanceLock.h"
#include "launcher/platform/reopen/ReopenChannel.h"

namespace {

// How long a second start keeps trying to reach a launcher that is still starting.
constexpr auto kReopenPatience = std::chrono::seconds(10);
constexpr auto kReopenRetryInterval = std::chrono::milliseconds(100);

// The browser framework's sub-processes run beside a running launcher: they take no lock.
bool isSubprocess(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.starts_with("--type="))
      return true;
  }
  return false;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "Quillmere Launcher: %s\n", what.c_str());
}

sigset_t quitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Waits `interval`; true when a quit signal came meanwhile (it is taken).
bool quitAskedWithin(std::chrono::milliseconds interval) {
  const sigset_t set = quitSignals();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
  const timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>((interval - seconds).count() * 1000000)};
  return ::sigtimedwait(&set, nullptr, &wait) > 0;
}

// Until this process holds the lock of `workDirectory` or the launcher running there got the
// signal. 0 when that launcher was signalled (or a quit came while waiting for it), -1 when
// this one should run, 1 on failure.
int becomeOnlyInstanceOrSignal(SingleInstanceLock& lock, const std::string& workDirectory) {
  const auto deadline = std::chrono::steady_clock::now() + kReopenPatience;
  std::error_code error;
  for (;;) {
    if (lock.tryAcquire(workDirectory, error))
      return -1;
    if (error) {
      // Two launchers on one work directory would write one set of files: better none.
      fail("cannot use the lock of the work directory " + workDirectory + ": " +
           error.message());
      return 1;
    }
    const std::string channel = platform::ReopenChannel::pathFor(workDirectory, error);
    if (channel.empty()) {
      fail("another launcher is running in " + workDirectory +
           " but there is no private runtime directory to reach it through: " + error.message());
      return 1;
    }
    if (platform::ReopenChannel::signal(channel, error)) {
      std::cout << "Quillmere Launcher is already running in " << workDirectory
                << ": it was asked to show its window." << std::endl;
      return 0;
    }
    if (!platform::ReopenChannel::mayAnswerLater(error)) {
      fail("another launcher is running in " + workDirectory + " but " + channel +
           " is not a socket of this user's (" + error.message() +
           "); no launcher listens there");
      return 1;
    }
    // The running launcher may not listen yet: it opens its channel a moment after start.
    if (std::chrono::steady_clock::now() >= deadline) {
      fail("another launcher is running in " + workDirectory +
           " but does not answer: " + error.message());
      return 1;
    }
    if (quitAskedWithin(kReopenRetryInterval))
      return 0;
  }
}

// Runs before every constructor of the program and of its libraries: a quit asked at any moment
// of the start-up stays pending until the core's handler takes it over (and unblocks it), so
// that it ends in the launcher's ordered shutdown rather than killing it midway.
void blockQuitSignals(int, char**, char**) {
  const sigset_t quit = quitSignals();
  ::sigprocmask(SIG_BLOCK, &quit, nullptr);
}
[[gnu::section(".preinit_array"), gnu::used]] void (*blockQuitSignalsAtLoad)(int, char**, char**) =
    &blockQuitSignals;

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything is handed over: a bad command line never reaches a running one.
  const std::vector<std::string> arguments = getCommandLineArguments(argc, argv);
  LauncherOptions options;
  if (const std::optional<int> exitCode = readLauncherOptionsOrExitCode(options, arguments))
    return *exitCode;

  SingleInstanceLock lock;
  if (!isSubprocess(arguments)) {
    const int outcome = becomeOnlyInstanceOrSignal(
        lock, absoluteWorkDirectory(options.workDirectory, QUILL_WORK_DIRECTORY_SUFFIX));
    if (outcome >= 0)
      return outcome;
  }

  CoreLibrary core;
  std::string error;
  if (!core.load(error)) {
    fail(error);
    return 1;
  }
  core.SetBootstrapLicenseInfo(bootstrapLicenceNotices().data());
  core.SetBootstrapVersionInfo(QUILL_BOOTSTRAP_VERSION, QUILL_BOOTSTRAP_COMMIT,
                               QUILL_BOOTSTRAP_BUILD_TIME);
  core.SetLauncherType("quillmere");
  // No logger of its own is handed over: the core writes launcher_log.txt in its work directory.
  core.SetUpdateManifestURL(QUILL_UPDATE_MANIFEST_URL);
  return core.RunLauncher("", nullptr, "", argc, argv);
}

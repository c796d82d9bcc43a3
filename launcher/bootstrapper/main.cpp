// quillmere-launcher: loads the launcher core, hands it the bootstrapper's settings and runs it,
// unless a launcher already runs for this user: then that one is asked to show its window.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "launcher/bootstrapper/CoreLibrary.h"
#include "launcher/bootstrapper/SingleInstanceLock.h"
#include "launcher/platform/reopen/ReopenChannel.h"

namespace {

// The bootstrapper carries no third-party code of its own.
constexpr const char* kBootstrapLicences = R"({"libraries":[]})";

// How long a second start keeps trying to reach a launcher that is still starting.
constexpr auto kReopenPatience = std::chrono::seconds(10);
constexpr auto kReopenRetryInterval = std::chrono::milliseconds(100);

// Browser sub-processes and the help run beside a running launcher: they take no lock.
bool needsSingleInstance(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--type=") || argument == "--help" || argument == "-h")
      return false;
  }
  return true;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "Quillmere Launcher: %s\n", what.c_str());
}

// Until this process holds the lock or the running launcher got the signal. 0 when the other
// launcher was signalled, -1 when this one should run, 1 on failure.
int becomeOnlyInstanceOrSignal(SingleInstanceLock& lock) {
  const auto deadline = std::chrono::steady_clock::now() + kReopenPatience;
  std::error_code error;
  for (;;) {
    if (lock.tryAcquire(error))
      return -1;
    if (error) {
      // Without a safe place for the lock the launcher still runs, only unguarded.
      fail("running without the single-instance check: " + error.message());
      return -1;
    }
    const std::string channel = platform::ReopenChannel::defaultPath(error);
    if (!channel.empty() && platform::ReopenChannel::signal(channel, error))
      return 0;
    // The running launcher may not listen yet: it opens its channel a moment after start.
    if (std::chrono::steady_clock::now() >= deadline) {
      fail("another launcher is running but does not answer: " + error.message());
      return 1;
    }
    std::this_thread::sleep_for(kReopenRetryInterval);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CoreLibrary core;
  std::string error;
  if (!core.load(error)) {
    fail(error);
    return 1;
  }
  core.SetBootstrapLicenseInfo(kBootstrapLicences);
  core.SetBootstrapVersionInfo(QUILL_BOOTSTRAP_VERSION, QUILL_BOOTSTRAP_COMMIT,
                               QUILL_BOOTSTRAP_BUILD_TIME);
  core.SetLauncherType("quillmere");
  // No logger of its own is handed over: the core writes launcher_log.txt in its work directory.
  core.SetUpdateManifestURL(QUILL_UPDATE_MANIFEST_URL);

  SingleInstanceLock lock;
  if (needsSingleInstance(argc, argv)) {
    const int outcome = becomeOnlyInstanceOrSignal(lock);
    if (outcome >= 0)
      return outcome;
  }
  return core.RunLauncher("", nullptr, "", argc, argv);
}

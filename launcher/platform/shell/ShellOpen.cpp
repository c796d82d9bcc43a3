#include "launcher/platform/shell/ShellOpen.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/platform/system/SpawnSignals.h"

extern char** environ;

namespace platform {
namespace {

std::mutex settingsMutex;
std::string program = "xdg-open";  // Guarded by settingsMutex.

std::string currentProgram() {
  std::lock_guard lock(settingsMutex);
  return program;
}

// The reapers still running, and the children no reaper could be started for.
std::mutex reapersMutex;
std::condition_variable reapersChanged;
int runningReapers = 0;       // Guarded by reapersMutex.
std::vector<pid_t> unreaped;  // Guarded by reapersMutex.

// How the opener starts: with the standard input, output and error only, default handling of
// every signal and none blocked, whatever the calling thread has inherited or set up. An
// ignored SIGPIPE, a blocked SIGTERM or an inherited socket would otherwise pass on to the
// desktop's handler, which may live on long after the launcher.
class CleanStart {
 public:
  CleanStart() {
    if (posix_spawn_file_actions_init(&actions_) != 0)
      return;
    made_ = true;
    ready_ = signals_.get() != nullptr &&
             posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
  }
  CleanStart(const CleanStart&) = delete;
  CleanStart& operator=(const CleanStart&) = delete;
  ~CleanStart() {
    if (made_)
      posix_spawn_file_actions_destroy(&actions_);
  }

  // Starts `argv` (its first element looked up in PATH); the child, or nothing.
  std::optional<pid_t> spawn(char* const argv[]) const {
    pid_t child = 0;
    if (!ready_ || posix_spawnp(&child, argv[0], &actions_, signals_.get(), argv, environ) != 0)
      return std::nullopt;
    return child;
  }

 private:
  SpawnSignals signals_;
  posix_spawn_file_actions_t actions_;
  bool made_ = false;
  bool ready_ = false;
};

// The wait status of `child` once it has exited; nothing when it cannot be waited for.
std::optional<int> waitFor(pid_t child) {
  int wstatus = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(child, &wstatus, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == child ? std::optional<int>(wstatus) : std::nullopt;
}

// Reaps, without waiting, the children no reaper thread could be started for.
void reapLeftovers() {
  std::lock_guard lock(reapersMutex);
  std::erase_if(unreaped, [](pid_t child) {
    int wstatus = 0;
    return waitpid(child, &wstatus, WNOHANG) != 0;
  });
}

// Waits for `child` on a thread of its own, so the caller never waits and the child is still
// reaped whenever it exits.
void reapInBackground(pid_t child, std::function<void(bool)> onExit) {
  {
    std::lock_guard lock(reapersMutex);
    ++runningReapers;
  }
  const auto reaped = [child, onExit = std::move(onExit)] {
    const std::optional<int> wstatus = waitFor(child);
    if (onExit)
      onExit(wstatus && WIFEXITED(*wstatus) && WEXITSTATUS(*wstatus) == 0);
    std::lock_guard lock(reapersMutex);
    --runningReapers;
    reapersChanged.notify_all();
  };
  try {
    std::thread(reaped).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(reapersMutex);
    --runningReapers;
    unreaped.push_back(child);
    reapersChanged.notify_all();
  }
}

}  // namespace

bool shellOpen(const std::string& path, std::function<void(bool)> onExit) {
  reapLeftovers();
  const std::string opener = currentProgram();
  const std::string argument = path.starts_with("-") ? "./" + path : path;
  char* argv[] = {const_cast<char*>(opener.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  const std::optional<pid_t> child = CleanStart().spawn(argv);
  if (!child)
    return false;
  reapInBackground(*child, std::move(onExit));
  return true;
}

std::string setShellOpenProgramForTesting(std::string opener) {
  std::lock_guard lock(settingsMutex);
  return std::exchange(program, std::move(opener));
}

bool waitForShellOpenersForTesting(std::chrono::milliseconds timeout) {
  std::unique_lock lock(reapersMutex);
  return reapersChanged.wait_for(lock, timeout, [] { return runningReapers == 0; });
}

}  // namespace platform

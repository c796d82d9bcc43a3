#include "launcher/platform/shell/ShellOpen.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {
namespace {

struct Settings {
  std::string program = "xdg-open";
  std::chrono::milliseconds wait{5000};
};

std::mutex settingsMutex;
Settings settings;  // Guarded by settingsMutex.

Settings currentSettings() {
  std::lock_guard lock(settingsMutex);
  return settings;
}

// How the opener starts: with the standard input, output and error only, default handling of
// every signal and none blocked, whatever the calling thread has inherited or set up. An
// ignored SIGPIPE, a blocked SIGTERM or an inherited socket would otherwise pass on to the
// desktop's handler, which may live on long after the launcher.
class CleanStart {
 public:
  CleanStart() {
    if (posix_spawnattr_init(&attributes_) != 0)
      return;
    if (posix_spawn_file_actions_init(&actions_) != 0) {
      posix_spawnattr_destroy(&attributes_);
      return;
    }
    made_ = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ready_ = posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
             posix_spawnattr_setflags(&attributes_,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
             posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
  }
  CleanStart(const CleanStart&) = delete;
  CleanStart& operator=(const CleanStart&) = delete;
  ~CleanStart() {
    if (made_) {
      posix_spawn_file_actions_destroy(&actions_);
      posix_spawnattr_destroy(&attributes_);
    }
  }

  // Starts `argv` (its first element looked up in PATH); the child, or nothing.
  std::optional<pid_t> spawn(char* const argv[]) const {
    pid_t child = 0;
    if (!ready_ || posix_spawnp(&child, argv[0], &actions_, &attributes_, argv, environ) != 0)
      return std::nullopt;
    return child;
  }

 private:
  posix_spawnattr_t attributes_;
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

// Waits for `child` on a thread of its own, so that a child that outlives the caller's wait is
// still reaped. The future gives its wait status. When no thread can be started, waits here:
// blocking the caller is better than leaving a zombie.
std::future<std::optional<int>> reap(pid_t child) {
  auto exited = std::make_shared<std::promise<std::optional<int>>>();
  std::future<std::optional<int>> status = exited->get_future();
  try {
    std::thread([child, exited] { exited->set_value(waitFor(child)); }).detach();
  } catch (const std::system_error&) {
    exited->set_value(waitFor(child));
  }
  return status;
}

}  // namespace

bool shellOpen(const std::string& path) {
  const Settings current = currentSettings();
  const std::string argument = path.starts_with("-") ? "./" + path : path;
  char* argv[] = {const_cast<char*>(current.program.c_str()), const_cast<char*>(argument.c_str()),
                  nullptr};
  const std::optional<pid_t> child = CleanStart().spawn(argv);
  if (!child)
    return false;
  std::future<std::optional<int>> status = reap(*child);
  if (status.wait_for(current.wait) == std::future_status::timeout)
    return true;
  const std::optional<int> wstatus = status.get();
  return wstatus && WIFEXITED(*wstatus) && WEXITSTATUS(*wstatus) == 0;
}

std::string setShellOpenProgramForTesting(std::string program) {
  std::lock_guard lock(settingsMutex);
  return std::exchange(settings.program, std::move(program));
}

std::chrono::milliseconds setShellOpenWaitForTesting(std::chrono::milliseconds wait) {
  std::lock_guard lock(settingsMutex);
  return std::exchange(settings.wait, wait);
}

}  // namespace platform

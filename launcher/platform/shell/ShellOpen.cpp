#include "launcher/platform/shell/ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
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

// Waits for `child` on a thread of its own, so that a child that outlives the caller's wait is
// still reaped. The future gives its wait status, or nothing when it could not be waited for.
std::future<std::optional<int>> reap(pid_t child) {
  auto exited = std::make_shared<std::promise<std::optional<int>>>();
  std::future<std::optional<int>> status = exited->get_future();
  std::thread([child, exited] {
    int wstatus = 0;
    pid_t waited = 0;
    do {
      waited = waitpid(child, &wstatus, 0);
    } while (waited < 0 && errno == EINTR);
    exited->set_value(waited == child ? std::optional<int>(wstatus) : std::nullopt);
  }).detach();
  return status;
}

}  // namespace

bool shellOpen(const std::string& path) {
  const Settings current = currentSettings();
  const std::string argument = path.starts_with("-") ? "./" + path : path;
  char* argv[] = {const_cast<char*>(current.program.c_str()), const_cast<char*>(argument.c_str()),
                  nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, current.program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  std::future<std::optional<int>> status = reap(child);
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

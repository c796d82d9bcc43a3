#include "launcher/platform/shell/ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <utility>

extern char** environ;

namespace platform {
namespace {

std::mutex programMutex;
std::string openerProgram = "xdg-open";  // Guarded by programMutex.

std::string currentProgram() {
  std::lock_guard lock(programMutex);
  return openerProgram;
}

}  // namespace

bool shellOpen(const std::string& path) {
  const std::string program = currentProgram();
  const std::string argument = path.starts_with("-") ? "./" + path : path;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    return false;
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string setShellOpenProgramForTesting(std::string program) {
  std::lock_guard lock(programMutex);
  return std::exchange(openerProgram, std::move(program));
}

}  // namespace platform

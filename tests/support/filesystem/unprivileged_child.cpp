/*
 * Runs test code in a forked child stripped of root's rights, and hands files over to that same
 * uid.
 */
#include "tests/support/filesystem/unprivileged_child.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace varnok::filesystem {

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

int runUnprivileged(const std::function<int()>& body) {
  // The child inherits unflushed stdio buffers, so pending output could appear twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return 127;
  if (child == 0) {
    // The uid goes last, as without root the groups can't be changed.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(126);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 127;
  return WEXITSTATUS(status);
}

bool grantToUnprivileged(const char* path) {
  if (::geteuid() != 0) return true;
  return ::lchown(path, kNobody, kNobody) == 0;
}

}  // namespace varnok::filesystem

#pragma once

// sha1sum as the benchmarks compare with it. Header only.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Runs sha1sum on the files, each path one argument after "--" (no shell, so no name can
// change the command), and reads its "<digest>  <path>" lines.
inline std::map<std::string, std::string> sha1sum(const std::vector<std::string>& files) {
  std::vector<char*> argv{const_cast<char*>("sha1sum"), const_cast<char*>("--")};
  for (const std::string& file : files)
    argv.push_back(const_cast<char*>(file.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "sha1sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start sha1sum");
  }
  std::string output;
  char buffer[65536];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      output.append(buffer, size_t(n));
    else if (errno != EINTR)
      break;
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("sha1sum failed");

  std::map<std::string, std::string> digests;
  for (size_t begin = 0; begin < output.size();) {
    size_t end = output.find('\n', begin);
    if (end == std::string::npos)
      end = output.size();
    const std::string line = output.substr(begin, end - begin);
    if (line.size() > 42)
      digests[line.substr(42)] = line.substr(0, 40);
    begin = end + 1;
  }
  return digests;
}

}  // namespace bench

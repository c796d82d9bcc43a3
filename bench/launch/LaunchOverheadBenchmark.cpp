// What the launcher adds to a game's start: from Play ("downloadConfiguration" with
// "playWhenCompleted", every file present, the Java runtime installed) to the game's first
// output line in its log window, beside a shell starting the same Java command line
// (sh -c 'exec <java> <same arguments>') to its first line, in interleaved rounds. The game is
// the tiny game of tools/devservices, whose services run in this process.
//
// quill_bench_launch [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/ProcessSample.h"
#include "launcher/core/game/LogConsumer.h"
#include "launcher/core/model/GameInstances.h"
#include "tests/e2e/game_launch/LocalLauncher.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"
#include "tests/support/environment/TemporaryHome.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kPatience{60};

// A log window that notes when the game's first line came, and keeps the game's lines.
class FirstLine : public LogConsumer {
 public:
  void OnLogEntries(const std::vector<LogEntry>& entries) override {
    std::lock_guard<std::mutex> held(mutex_);
    for (const LogEntry& entry : entries) {
      if (entry.source != LogEntry::Source::Game)
        continue;
      if (!first_)
        first_ = Clock::now();
      lines_.push_back(entry.message);
    }
  }
  std::optional<Clock::time_point> first() const {
    std::lock_guard<std::mutex> held(mutex_);
    return first_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> held(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> first_;
  std::vector<std::string> lines_;
};

bool ended(model::GameInstanceState state) {
  return state == model::GameInstanceState::Ended || state == model::GameInstanceState::Crashed ||
         state == model::GameInstanceState::LaunchFailed;
}

// One play from the page until the game has ended; the game's lines and the time to its first.
struct Played {
  double firstLineMs = -1;
  std::vector<std::string> lines;
  bool ok = false;
};

Played playOnce(e2e::LocalLauncher& launcher) {
  Played played;
  std::size_t before = 0;
  {
    model::GameInstances::WriteAccess games;
    before = games.peek().instances.size();
  }
  auto window = std::make_shared<FirstLine>();
  const Clock::time_point start = Clock::now();
  const client::MethodAnswer answer = launcher.pressPlay(kPatience);
  std::optional<std::uint32_t> id;
  {
    model::GameInstances::WriteAccess games;
    if (answer.success && games.peek().instances.size() > before)
      id = games.peek().instances.back().id;
  }
  if (!id) {
    std::cerr << "Play failed: " << answer.errorCode << " " << answer.errorMessage << std::endl;
    return played;
  }
  const client::LauncherCore& core = launcher.context().core();
  core.attachLogConsumer(*id, window);
  model::GameInstanceState state = model::GameInstanceState::Waiting;
  runUntil(
      [&] {
        model::GameInstances::WriteAccess games;
        if (const model::GameInstance* instance = games.peek().findById(*id))
          state = instance->state;
        return ended(state) && !core.hasActiveGame() && window->first();
      },
      kPatience);
  played.ok = state == model::GameInstanceState::Ended && window->first();
  if (const auto first = window->first())
    played.firstLineMs = std::chrono::duration<double, std::milli>(*first - start).count();
  played.lines = window->lines();
  return played;
}

// The milliseconds from the shell's start to the first line of what it runs.
double shellFirstLineMs(const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {"sh", "-c", "exec \"$0\" \"$@\""};
  arguments.insert(arguments.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const Clock::time_point start = Clock::now();
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, "/bin/sh", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  double ms = -1;
  char c = 0;
  while (spawned == 0 && ::read(out[0], &c, 1) == 1) {
    if (c == '\n') {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
  }
  char rest[4096];
  while (::read(out[0], rest, sizeof(rest)) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  if (spawned == 0)
    ::waitpid(child, &status, 0);
  return ms;
}

// The game's command line as it ran: the delivered Java (which adds its own marker option),
// the JVM options the game reported, its class path, main class and arguments.
std::vector<std::string> commandOf(const std::string& java, const std::vector<std::string>& lines) {
  std::vector<std::string> command = {java};
  std::vector<std::string> arguments;
  std::string classpath;
  for (const std::string& line : lines) {
    if (line.rfind("jvm ", 0) == 0 && line != "jvm -Dtinygame.runtime=delivered")
      command.push_back(line.substr(4));
    else if (line.rfind("classpath ", 0) == 0)
      classpath = line.substr(10);
    else if (line.rfind("arg ", 0) == 0)
      arguments.push_back(line.substr(4));
  }
  command.insert(command.end(), {"-cp", classpath, "net.quillmere.client.Main"});
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  testsupport::TemporaryHome home("quill-bench-launch");
  e2e::LocalLauncher launcher(home.workDirectory());
  // The first play fetches every file and installs the runtime; the measured ones find them.
  const Played first = playOnce(launcher);
  if (!first.ok) {
    std::cerr << "the first launch did not end well" << std::endl;
    return 1;
  }
  const std::string component = devservices::TinyGame::kRuntimeComponent;
  const std::filesystem::path java = home.root() / "data" / "quillmere-launcher" / "runtime" / component /
                                     devservices::TinyGame::kRuntimePlatform / component / "bin" / "java";
  const std::vector<std::string> command = commandOf(java.string(), first.lines);
  bool failed = false;
  const bench::Comparison medians = bench::compareMedians(
      rounds,
      [&](int) {
        const Played played = playOnce(launcher);
        failed = failed || !played.ok;
        return bench::ProcessSample{played.firstLineMs, 0};
      },
      [&](int) {
        const double ms = shellFirstLineMs(command);
        failed = failed || ms < 0;
        return bench::ProcessSample{ms, 0};
      });
  if (failed) {
    std::cerr << "a round failed" << std::endl;
    return 1;
  }
  std::printf("the game's command line:");
  for (const std::string& part : command)
    std::printf(" %s", part.c_str());
  std::printf("\nlaunch to the game's first line, median of %d interleaved rounds\n", rounds);
  std::printf("  launcher (Play to the log window):  %8.1f ms\n", medians.program.startMs);
  std::printf("  sh -c 'exec java ...' (same line):  %8.1f ms\n", medians.other.startMs);
  std::printf("  added by the launcher: %.1f ms (target at most 250 ms), ratio %.2f\n",
              medians.program.startMs - medians.other.startMs, medians.program.startMs / medians.other.startMs);
  return 0;
}

// Launch overhead of the delivered game: from the launch request to the game's first output (a
// mark file it writes at once), beside `sh -c` starting the same program, interleaved round by
// round. The state machine picks a request up at the end of its 100 ms pass, which is the floor.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/core/controller/products/TorvanelProductInstance.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/SystemInfo.h"
#include "bench/support/Median.h"

// Times two ways of starting one tiny shell script and prints the median of each and their ratio.
// Main builds a throwaway product tree, points the shared settings at it, and lets a second thread
// drive the product's state machine while the main thread makes requests. Both ways signal through
// the same mark file, so it must be gone before each start and each run must be over before the
// next begins.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls every 200 microseconds, so a result can be late by about one sleep; both sides carry the
// same error.
double waitForMark(const fs::path& mark, Clock::time_point start) {
  while (!fs::exists(mark))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool gameShown() {
  model::GameInstances::WriteAccess games;
  return games.peek().findByProductId("torvanel") != nullptr;
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 from atoi, which is raised to 1 round; no argument gives 15.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  char pattern[] = "/tmp/quill-bench-launch-XXXXXX";
  // mkdtemp writes the final name into its argument, hence a writable array.
  const fs::path root = mkdtemp(pattern);
  const fs::path work = root / "work";
  const fs::path game = root / "torvanel" / "torvanel" / "torvanel";
  fs::create_directories(work);
  fs::create_directories(game.parent_path());
  std::ofstream(root / "torvanel" / ".version") << "1.0";
  // The script creates an empty mark in the directory given as its second argument. The temporary
  // stream closes with this statement, so the file is complete before anything runs it.
  std::ofstream(game) << "#!/bin/sh\n: > \"$2/mark\"\n";
  fs::permissions(game, fs::perms(0755));
  {
    model::LauncherSettings::WriteAccess settings;
    settings.get().productLibraryDir = root.string();
    model::SystemInfo::WriteAccess system;
    system.get().workDir = work.string();
  }
  varnok::filesystem::posix_filesystem filesystem;
  auto instance = std::make_shared<controller::TorvanelProductInstance>(
      true, filesystem, std::weak_ptr<varnok::net::NetQueue>(), 0, 0u,
      [] { return std::string("2535405290"); });
  instance->initialize();
  std::atomic<bool> stop{false};
  std::thread product([&] {
    while (!stop)
      instance->runStateMachine();
  });
  const fs::path mark = work / "mark";
  const std::string command = "'" + game.string() + "' -launcherDir '" + work.string() + "'";
  std::vector<double> launcher;
  std::vector<double> shell;
  for (int round = 0; round < rounds; ++round) {
    // A mark left from the previous run would end the wait at once and give a time near zero.
    fs::remove(mark);
    auto start = Clock::now();
    auto answer = instance->requestStateChange(model::ProductState::LaunchProduct);
    launcher.push_back(waitForMark(mark, start));
    if (answer)
      answer->wait();
    // The launcher's game must be gone from the shared list before the shell's turn, so the two
    // runs do not overlap.
    while (gameShown())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));

    fs::remove(mark);
    start = Clock::now();
    pid_t child = 0;
    const char* shellArgs[] = {"sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(shellArgs), environ) != 0)
      return 1;
    shell.push_back(waitForMark(mark, start));
    // Reaps the shell, so its run is over before the next round removes the mark.
    waitpid(child, nullptr, 0);
  }
  instance->shutdown();
  stop = true;
  // The thread uses the instance and the flag by reference, so it is joined before either goes
  // away and before the tree is deleted.
  product.join();
  fs::remove_all(root);
  const double viaLauncher = median(launcher);
  const double viaShell = median(shell);
  std::printf("launch to first output, median of %d interleaved rounds:\n", rounds);
  std::printf("  launchProduct request: %8.2f ms\n", viaLauncher);
  std::printf("  sh -c:                 %8.2f ms\n", viaShell);
  std::printf("  ratio launcher/shell:  %8.2f\n", viaLauncher / viaShell);
  return 0;
}

// Start-up time (from exec to the point where the UI is shown) and idle memory of the launcher,
// beside a minimal program linked against the same libraries that only loads libcurl and
// writes one log line, measured in the same run.
//   quill_bench_startup [repetitions]

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace sfs = std::filesystem;

struct Sample {
  double startMs = 0;
  double rssMb = 0;
};

bool fileHolds(const sfs::path& file, const std::string& text) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos)
      return true;
  }
  return false;
}

double residentMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Starts `arguments`, waits until `log` holds `ready`, lets the process settle and reads its
// resident memory, then ends it with SIGTERM.
Sample measure(const std::vector<std::string>& arguments, const sfs::path& log,
               const std::string& ready) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Sample sample;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  while (!fileHolds(log, ready)) {
    if (Clock::now() - start > std::chrono::seconds(30)) {
      std::fprintf(stderr, "%s did not get ready\n", argv[0]);
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // idle
  sample.rssMb = residentMb(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const sfs::path root = sfs::temp_directory_path() / ("quill-bench-startup." + std::to_string(getpid()));
  // The launcher runs in a home and runtime directory of its own, never the user's.
  for (const char* name : {"home", "config", "data", "cache", "run"})
    sfs::create_directories(root / name);
  sfs::permissions(root / "run", sfs::perms::owner_all);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);

  std::vector<double> launcherMs, launcherMb, minimalMs, minimalMb;
  for (int i = 0; i < repetitions; ++i) {
    const sfs::path work = root / ("work" + std::to_string(i));
    sfs::create_directories(work);
    const Sample launcher =
        measure({QUILL_LAUNCHER_PATH, "--workDir", work.string()}, work / "launcher_log.txt",
                "Headless UI: main window shown");
    const Sample minimal = measure({QUILL_MINIMAL_PATH, (work / "minimal.txt").string()},
                                   work / "minimal.txt", "ready");
    launcherMs.push_back(launcher.startMs);
    launcherMb.push_back(launcher.rssMb);
    minimalMs.push_back(minimal.startMs);
    minimalMb.push_back(minimal.rssMb);
  }
  sfs::remove_all(root);

  const double startLauncher = median(launcherMs), startMinimal = median(minimalMs);
  const double rssLauncher = median(launcherMb), rssMinimal = median(minimalMb);
  std::printf("Median of %d runs, each beside the minimal program in the same run\n", repetitions);
  std::printf("start to UI shown: launcher %.1f ms, minimal %.1f ms, ratio %.2f\n", startLauncher,
              startMinimal, startLauncher / startMinimal);
  std::printf("idle memory (RSS): launcher %.1f MB, minimal %.1f MB, ratio %.2f; target under "
              "60 MB: %s\n",
              rssLauncher, rssMinimal, rssLauncher / rssMinimal, rssLauncher < 60 ? "met" : "missed");
  return 0;
}

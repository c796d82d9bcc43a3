// Time from exec to the main window's page being shown, and the memory of all processes it
// takes (the program and the engine's web and network processes, as proportional set size),
// for the launcher and, in the same run, for a bare WebKitGTK window loading the same page.
// Needs a display; without one it runs itself under "xvfb-run -a".
//   quill_bench_ui [repetitions]

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  double pssMb = 0;
};

bool fileHolds(const sfs::path& file, const std::string& text) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<pid_t> withDescendants(pid_t root) {
  std::vector<pid_t> all{root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::ifstream children("/proc/" + std::to_string(all[i]) + "/task/" + std::to_string(all[i]) +
                           "/children");
    for (pid_t child; children >> child;) all.push_back(child);
  }
  return all;
}

double pssMb(pid_t root) {
  double kb = 0;
  for (pid_t pid : withDescendants(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) kb += std::strtod(line.c_str() + 4, nullptr);
    }
  }
  return kb / 1024.0;
}

Sample measure(const std::vector<std::string>& arguments, const sfs::path& log,
               const std::string& ready) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Sample sample;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  while (!fileHolds(log, ready)) {
    if (Clock::now() - start > std::chrono::seconds(60)) {
      std::fprintf(stderr, "%s did not show its page\n", argv[0]);
      kill(pid, SIGKILL);
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // settled
  sample.pssMb = pssMb(pid);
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
  if (!std::getenv("DISPLAY") && !std::getenv("QUILL_BENCH_UNDER_XVFB")) {
    setenv("QUILL_BENCH_UNDER_XVFB", "1", 1);
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "no display and no xvfb-run\n");
    return 1;
  }
  setenv("NO_AT_BRIDGE", "1", 0);
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char pattern[] = "/tmp/quill-bench-ui-XXXXXX";
  const sfs::path root = mkdtemp(pattern);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    setenv(name, root.c_str(), 1);
  }
  std::vector<double> launcherMs, launcherMb, minimalMs, minimalMb;
  for (int i = 0; i < repetitions; ++i) {
    const sfs::path work = root / ("work" + std::to_string(i));
    sfs::create_directories(work);
    const Sample launcher =
        measure({QUILL_LAUNCHER_PATH, "--workDir", work.string()}, work / "launcher_log.txt",
                "Launcher page is ready: varnok://launcher/index.html");
    const sfs::path ready = root / ("minimal" + std::to_string(i));
    const Sample minimal = measure({QUILL_MINIMAL_PATH, ready.string()}, ready, "page loaded");
    launcherMs.push_back(launcher.startMs);
    launcherMb.push_back(launcher.pssMb);
    minimalMs.push_back(minimal.startMs);
    minimalMb.push_back(minimal.pssMb);
  }
  std::error_code ignored;
  sfs::remove_all(root, ignored);
  const double lMs = median(launcherMs), mMs = median(minimalMs);
  const double lMb = median(launcherMb), mMb = median(minimalMb);
  std::printf("start to page shown (median of %d): launcher %.0f ms, bare WebKitGTK window %.0f ms,"
              " ratio %.2f\n", repetitions, lMs, mMs, lMs / mMs);
  std::printf("memory of all processes (PSS): launcher %.1f MiB, bare WebKitGTK window %.1f MiB,"
              " ratio %.2f\n", lMb, mMb, lMb / mMb);
  return 0;
}

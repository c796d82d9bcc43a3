// Time from exec to the first paint of the main window's page (seen from outside on the
// display), the memory of all processes it takes (the program and the engine's web and network
// processes, as proportional set size) and their processor use while idle, for the launcher
// and, in the same run, for a bare WebKitGTK window loading the same page. Idle use is taken
// with both windows open at once, over the same measuring window, after they have settled:
// the run time of every thread of all processes of each side (TreeRunTime.h), in rounds that
// alternate which side starts first, each round's ratio printed with the median.
// Needs a display; without one it runs itself under "xvfb-run -a".
//   quill_bench_ui [repetitions] [idle seconds per round, 0 to skip] [idle rounds]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ProcessSample.h"
#include "bench/support/VirtualDisplay.h"
#include "bench/ui/FirstPaint.h"
#include "bench/ui/TreeRunTime.h"

namespace {

namespace sfs = std::filesystem;

// How long a window is left alone before its idle use is measured.
constexpr auto kIdleSettle = std::chrono::seconds(15);
// How often the threads' run times are read while idle use is measured.
constexpr auto kIdleSample = std::chrono::seconds(1);

// The program's first paint; then `probe` of it after `settle`.
bench::ProcessSample measure(bench::FirstPaint& screen, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds settle,
                             const std::function<double(pid_t)>& probe) {
  return bench::sampleProcess(arguments, [&](pid_t pid) { return screen.painted(pid); }, settle,
                              probe, std::chrono::seconds(settle.count() / 1000 + 60));
}

struct IdleRound {
  double launcherPercent = 0;  // of one core, the program and its engine processes
  double minimalPercent = 0;
};

// Both programs open at once (`launcherFirst` decides which starts first), each painted, left
// alone for kIdleSettle, then their processor use over the same `window`.
IdleRound idleRound(bench::FirstPaint& screen, const std::vector<std::string>& launcher,
                    const std::vector<std::string>& minimal, bool launcherFirst,
                    std::chrono::seconds window) {
  const pid_t first = bench::startProgram(launcherFirst ? launcher : minimal);
  const pid_t second = bench::startProgram(launcherFirst ? minimal : launcher);
  const pid_t launcherPid = launcherFirst ? first : second;
  const pid_t minimalPid = launcherFirst ? second : first;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (first && second && !(screen.painted(first) && screen.painted(second))) {
    if (std::chrono::steady_clock::now() > bound) {
      std::fprintf(stderr, "a window never painted\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!first || !second) {
    std::fprintf(stderr, "a program could not be started\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(kIdleSettle);
  bench::TreeRunTime launcherTime(launcherPid), minimalTime(minimalPid);
  const auto start = std::chrono::steady_clock::now();
  for (auto next = start;; next += kIdleSample) {
    launcherTime.sample();
    minimalTime.sample();
    if (next >= start + window) break;
    std::this_thread::sleep_until(std::min(next + kIdleSample, start + window));
  }
  const double seconds = std::chrono::duration<double>(window).count();
  IdleRound round;
  round.launcherPercent = 100.0 * launcherTime.seconds() / seconds;
  round.minimalPercent = 100.0 * minimalTime.seconds() / seconds;
  bench::stopProgram(second);
  bench::stopProgram(first);
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::ensureDisplay(argc, argv)) return 1;
  setenv("NO_AT_BRIDGE", "1", 0);
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int idleSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 60;
  const int idleRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  char pattern[] = "/tmp/quill-bench-ui-XXXXXX";
  const sfs::path root = mkdtemp(pattern);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    setenv(name, root.c_str(), 1);
  }
  bench::FirstPaint screen;
  if (!screen.connected()) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const auto launcher = [&](const std::string& name) {
    const sfs::path work = root / name;
    sfs::create_directories(work);
    return std::vector<std::string>{QUILL_LAUNCHER_PATH, "--workDir", work.string()};
  };
  const auto minimal = [&](const std::string& name) {
    return std::vector<std::string>{QUILL_MINIMAL_PATH, (root / name).string()};
  };
  const bench::Comparison result = bench::compareMedians(
      repetitions,
      [&](int i) {
        return measure(screen, launcher("work" + std::to_string(i)), std::chrono::seconds(2),
                       bench::pssMbWithDescendants);
      },
      [&](int i) {
        return measure(screen, minimal("minimal" + std::to_string(i)), std::chrono::seconds(2),
                       bench::pssMbWithDescendants);
      });
  std::vector<IdleRound> idle;
  for (int i = 0; idleSeconds > 0 && i < idleRounds; ++i) {
    idle.push_back(idleRound(screen, launcher("idle" + std::to_string(i)),
                             minimal("idle-minimal" + std::to_string(i)), i % 2 == 0,
                             std::chrono::seconds(idleSeconds)));
  }
  std::error_code ignored;
  sfs::remove_all(root, ignored);
  const double lMs = result.program.startMs, mMs = result.other.startMs;
  const double lMb = result.program.memoryMb, mMb = result.other.memoryMb;
  std::printf("start to first paint (median of %d): launcher %.0f ms, bare WebKitGTK window %.0f ms,"
              " ratio %.2f\n", repetitions, lMs, mMs, lMs / mMs);
  std::printf("memory of all processes (PSS): launcher %.1f MiB, bare WebKitGTK window %.1f MiB,"
              " ratio %.2f\n", lMb, mMb, lMb / mMb);
  std::vector<double> ratios;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    ratios.push_back(idle[i].launcherPercent / std::max(idle[i].minimalPercent, 1e-9));
    std::printf("idle round %zu (%s first, both open, %d s measured after %lld s alone): launcher "
                "%.3f %% of a core, bare WebKitGTK window %.3f %%, ratio %.2f\n",
                i + 1, i % 2 == 0 ? "launcher" : "bare window", idleSeconds,
                static_cast<long long>(kIdleSettle.count()), idle[i].launcherPercent,
                idle[i].minimalPercent, ratios.back());
  }
  if (!ratios.empty()) {
    std::printf("idle processor use, ratio (launcher / bare WebKitGTK window): median %.2f, "
                "lowest %.2f, highest %.2f\n",
                bench::median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  }
  return 0;
}

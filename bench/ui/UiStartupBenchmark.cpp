// Time from exec to the first paint of the main window's page (seen from outside on the
// display), the memory of all processes it takes (the program and the engine's web and network
// processes, as proportional set size) and their processor use once idle for a minute, for the
// launcher and, in the same run, for a bare WebKitGTK window loading the same page.
// Needs a display; without one it runs itself under "xvfb-run -a".
//   quill_bench_ui [repetitions] [idle seconds, 0 to skip]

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

namespace {

namespace sfs = std::filesystem;

constexpr auto kIdleWindow = std::chrono::seconds(10);

// The program's first paint; then `probe` of it after `settle`.
bench::ProcessSample measure(bench::FirstPaint& screen, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds settle,
                             const std::function<double(pid_t)>& probe) {
  return bench::sampleProcess(arguments, [&](pid_t pid) { return screen.painted(pid); }, settle,
                              probe, std::chrono::seconds(settle.count() / 1000 + 60));
}

// Processor use of a program and its engine processes over kIdleWindow, in percent of one core.
double idlePercent(pid_t pid) {
  const double before = bench::cpuSecondsWithDescendants(pid);
  std::this_thread::sleep_for(kIdleWindow);
  return 100.0 * (bench::cpuSecondsWithDescendants(pid) - before) /
         std::chrono::duration<double>(kIdleWindow).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::ensureDisplay(argc, argv)) return 1;
  setenv("NO_AT_BRIDGE", "1", 0);
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int idleSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 60;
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
  // Once, each side in turn: processor use after the idle wait.
  double launcherIdle = 0, minimalIdle = 0;
  if (idleSeconds > 0) {
    const std::chrono::seconds idle(idleSeconds);
    // The sample's probe value is the processor use here.
    launcherIdle = measure(screen, launcher("idle"), idle, idlePercent).memoryMb;
    minimalIdle = measure(screen, minimal("idle-minimal"), idle, idlePercent).memoryMb;
  }
  std::error_code ignored;
  sfs::remove_all(root, ignored);
  const double lMs = result.program.startMs, mMs = result.other.startMs;
  const double lMb = result.program.memoryMb, mMb = result.other.memoryMb;
  std::printf("start to first paint (median of %d): launcher %.0f ms, bare WebKitGTK window %.0f ms,"
              " ratio %.2f\n", repetitions, lMs, mMs, lMs / mMs);
  std::printf("memory of all processes (PSS): launcher %.1f MiB, bare WebKitGTK window %.1f MiB,"
              " ratio %.2f\n", lMb, mMb, lMb / mMb);
  if (idleSeconds > 0) {
    std::printf("processor use after %d s idle (over %lld s): launcher %.2f %%, bare WebKitGTK"
                " window %.2f %%, difference %.2f points\n",
                idleSeconds, static_cast<long long>(kIdleWindow.count()), launcherIdle,
                minimalIdle, launcherIdle - minimalIdle);
  }
  return 0;
}

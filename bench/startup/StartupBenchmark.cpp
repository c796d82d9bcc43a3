// Start-up time (from exec to the point where the UI is shown) and idle memory of the launcher,
// beside a minimal program linked against the same libraries that only loads libcurl and
// writes one log line, measured in the same run. The launcher's start is its second in its work
// directory, as every start after the first: an unmeasured first start makes the files.
//   quill_bench_startup [repetitions]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/ProcessSample.h"

namespace {

namespace sfs = std::filesystem;

bench::ProcessSample measure(const std::vector<std::string>& arguments, const sfs::path& log,
                             const std::string& ready) {
  return bench::sampleProcess(arguments, log, ready, std::chrono::seconds(1), bench::residentMb,
                              std::chrono::seconds(30));
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The windowless start is measured: with no display the launcher shows no window.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Nor the session's keyring: the credentials go to the file in the benchmark's own folders.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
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

  const bench::Comparison result = bench::compareMedians(
      repetitions,
      [&](int i) {
        const sfs::path work = root / ("work" + std::to_string(i));
        sfs::create_directories(work);
        const auto start = [&] {
          return measure({QUILL_LAUNCHER_PATH, "--workDir", work.string()},
                         work / "launcher_log.txt", "Headless UI: main window shown");
        };
        start();
        sfs::remove(work / "launcher_log.txt");
        return start();
      },
      [&](int i) {
        const sfs::path ready = root / ("work" + std::to_string(i)) / "minimal.txt";
        return measure({QUILL_MINIMAL_PATH, ready.string()}, ready, "ready");
      });
  sfs::remove_all(root);

  const double startLauncher = result.program.startMs, startMinimal = result.other.startMs;
  const double rssLauncher = result.program.memoryMb, rssMinimal = result.other.memoryMb;
  std::printf("Median of %d runs, each beside the minimal program in the same run\n", repetitions);
  // Without a display the launcher loads the windowless core: neither the browser engine nor
  // its toolkit, and without a session bus not libsecret either, so it loads the libraries the
  // minimal program loads.
  const double startRatio = startLauncher / startMinimal;
  std::printf("start to UI shown: launcher %.1f ms, minimal %.1f ms, ratio %.2f; target at most "
              "3 x the minimal program: %s\n",
              startLauncher, startMinimal, startRatio, startRatio <= 3.0 ? "met" : "missed");
  std::printf("idle memory (RSS): launcher %.1f MB, minimal %.1f MB, ratio %.2f; target at most "
              "20 MB: %s\n",
              rssLauncher, rssMinimal, rssLauncher / rssMinimal, rssLauncher <= 20 ? "met" : "missed");
  return 0;
}

// Time from exec to the main window's page being shown, and the memory of all processes it
// takes (the program and the engine's web and network processes, as proportional set size),
// for the launcher and, in the same run, for a bare WebKitGTK window loading the same page.
// Needs a display; without one it runs itself under "xvfb-run -a".
//   quill_bench_ui [repetitions]

#include <unistd.h>

#include <algorithm>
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
  return bench::sampleProcess(arguments, log, ready, std::chrono::seconds(2),
                              bench::pssMbWithDescendants);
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
  const bench::Comparison result = bench::compareMedians(
      repetitions,
      [&](int i) {
        const sfs::path work = root / ("work" + std::to_string(i));
        sfs::create_directories(work);
        return measure({QUILL_LAUNCHER_PATH, "--workDir", work.string()},
                       work / "launcher_log.txt",
                       "Launcher page is ready: varnok://launcher/index.html");
      },
      [&](int i) {
        const sfs::path ready = root / ("minimal" + std::to_string(i));
        return measure({QUILL_MINIMAL_PATH, ready.string()}, ready, "page loaded");
      });
  std::error_code ignored;
  sfs::remove_all(root, ignored);
  const double lMs = result.program.startMs, mMs = result.other.startMs;
  const double lMb = result.program.memoryMb, mMb = result.other.memoryMb;
  std::printf("start to page shown (median of %d): launcher %.0f ms, bare WebKitGTK window %.0f ms,"
              " ratio %.2f\n", repetitions, lMs, mMs, lMs / mMs);
  std::printf("memory of all processes (PSS): launcher %.1f MiB, bare WebKitGTK window %.1f MiB,"
              " ratio %.2f\n", lMb, mMb, lMb / mMb);
  return 0;
}

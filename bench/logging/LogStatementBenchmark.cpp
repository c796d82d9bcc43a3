// Records per second of one log statement written to the log file, and of one breadcrumb, with
// 8 threads logging at once, beside fprintf (flushed per line, as the log file is) to a file in
// the same run. Prints each as a ratio to fprintf at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/utils/SentryAPI.h"

namespace {

constexpr int kThreads = 8;
std::string gDir;
std::FILE* gPlainFile = nullptr;

void BM_LogStatement(benchmark::State& state) {
  int i = 0;
  for (auto _ : state)
    QUILL_LOG(Info) << "Downloaded file " << ++i << " of the game assets";
  state.SetItemsProcessed(state.iterations());
}

void BM_Breadcrumb(benchmark::State& state) {
  int i = 0;
  for (auto _ : state)
    QUILL_BREADCRUMB(Info, game) << "Downloaded file " << ++i << " of the game assets";
  state.SetItemsProcessed(state.iterations());
}

void BM_Fprintf(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    std::fprintf(gPlainFile,
                 "[Info: 2026-01-01 00:00:00.0000000: LogStatementBenchmark.cpp(%d)] Downloaded "
                 "file %d of the game assets\n",
                 __LINE__, ++i);
    std::fflush(gPlainFile);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Fprintf)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_LogStatement)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_Breadcrumb)->Threads(kThreads)->UseRealTime();

// Keeps the records per second of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end())
        rates_[run.run_name.function_name] = rate->second;
    }
  }
  void printRatios() const {
    auto plain = rates_.find("BM_Fprintf");
    if (plain == rates_.end())
      return;  // filtered out: nothing to compare with
    std::printf("\n%d threads, records per second (ratio to fprintf + fflush to a file):\n",
                kThreads);
    for (const auto& [name, rate] : rates_) {
      std::printf("  %-16s %12.0f  %.2f\n", name.c_str(), rate, rate / plain->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/quill-bench-log-XXXXXX";
  gDir = mkdtemp(pattern);
  varnok::filesystem::posix_filesystem filesystem;
  openLogFile(filesystem, varnok::filesystem::path(gDir) / "launcher_log.txt", false);
  gPlainFile = std::fopen((gDir + "/plain_log.txt").c_str(), "w");
  SentryAPI::initialize("launcher-core@bench", "crash.invalid", "1",
                        "0123456789abcdef0123456789abcdef", {"linux", "6.1", "x86_64"});

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();

  std::fclose(gPlainFile);
  std::filesystem::remove_all(gDir);
  return 0;
}

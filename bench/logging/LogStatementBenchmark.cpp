// Records per second of one log statement written to the log file, and of one breadcrumb, with
// 8 threads logging at once, beside fprintf (flushed per line, as the log file is) to a file in
// the same run; then the same two again once eight secrets are registered, which every record
// and breadcrumb is masked with (in their encoded forms too). Prints each as a ratio to fprintf
// at the end, from the per-iteration runs (the median of them with --benchmark_repetitions).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

// Tokens as the launcher registers them when they first appear.
void registerSecrets() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int n = 0; n < 8; ++n) {
      SentryAPI::addToLoggingBlacklist("eyJhbGciOiJSUzI1NiJ9.secret/" + std::to_string(n) +
                                       "+token=value");
    }
  });
}

void BM_LogStatementMasked(benchmark::State& state) {
  registerSecrets();
  BM_LogStatement(state);
}

void BM_BreadcrumbMasked(benchmark::State& state) {
  registerSecrets();
  BM_Breadcrumb(state);
}

BENCHMARK(BM_Fprintf)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_LogStatement)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_Breadcrumb)->Threads(kThreads)->UseRealTime();
// Registered secrets stay for the rest of the process: these come last.
BENCHMARK(BM_LogStatementMasked)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_BreadcrumbMasked)->Threads(kThreads)->UseRealTime();

// Keeps the records per second of each benchmark's per-iteration runs for the ratios; the
// aggregates of --benchmark_repetitions (mean, median, standard deviation, coefficient of
// variation) are not rates of records and are left out.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration)
        continue;
      auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end())
        rates_[run.run_name.function_name].push_back(rate->second);
    }
  }
  void printRatios() const {
    auto plain = rates_.find("BM_Fprintf");
    if (plain == rates_.end())
      return;  // filtered out: nothing to compare with
    std::printf("\n%d threads, records per second (ratio to fprintf + fflush to a file):\n",
                kThreads);
    const double plainRate = median(plain->second);
    for (const auto& [name, rates] : rates_) {
      const double rate = median(rates);
      std::printf("  %-22s %12.0f  %.2f\n", name.c_str(), rate, rate / plainRate);
    }
  }

 private:
  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  std::map<std::string, std::vector<double>> rates_;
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

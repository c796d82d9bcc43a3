// A game's output through the process and the game callbacks to an attached log window, beside
// `sh -c 'child | cat > /dev/null'` with the same child, interleaved in one run: lines per
// second and the ratio, for plain lines and for log4j XML events. Then the peak memory of
// games whose output no window takes, which the kept-entry bounds hold flat.
//
//   quill_bench_game_output [plain lines] [xml events] [repetitions]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogSystem.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/process/Process.h"
#include "launcher/core/model/GameInstances.h"
#include "bench/support/Median.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kInstanceId = 1;

class CountingConsumer : public LogConsumer {
 public:
  void OnLogEntries(const std::vector<LogEntry>& entries) override { count += entries.size(); }
  std::atomic<std::size_t> count{0};
};

// The peak resident memory since the last reset, in MiB.
double peakMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Result {
  double seconds = 0;
  std::size_t entries = 0;
};

// One game: from the process's creation to its end's report.
Result runGame(varnok::filesystem::base_filesystem& filesystem,
               const std::string& work,
               const std::string& mode,
               long count,
               bool attach) {
  {
    model::GameInstances::WriteAccess games;
    games.get().instances.clear();
    model::GameInstance instance;
    instance.id = kInstanceId;
    games.get().instances.push_back(instance);
  }
  auto callbacks =
      std::make_shared<quillmere_java::GameCallbacks>(kInstanceId, filesystem, "bench", nullptr);
  if (mode == "xml")
    callbacks->EnableXmlLogEvents();
  auto consumer = std::make_shared<CountingConsumer>();
  if (attach)
    callbacks->SetLogConsumer(consumer);
  std::promise<void> ended;
  const auto start = Clock::now();
  callbacks->Start(Process::create(filesystem, varnok::filesystem::path(work),
                                   varnok::filesystem::path(QUILL_BENCH_CHILD),
                                   {mode, std::to_string(count)}),
                   [&](const std::shared_ptr<model::CrashData>&) { ended.set_value(); });
  ended.get_future().wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, consumer->count.load()};
}

double runPipe(const std::string& mode, long count) {
  const std::string command = std::string("sh -c '") + QUILL_BENCH_CHILD + " " + mode + " " +
                              std::to_string(count) + " | cat > /dev/null'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "the pipe failed: %s\n", command.c_str());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
  const long plainLines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long xmlEvents = argc > 2 ? std::atol(argv[2]) : 200000;
  const int repetitions = argc > 3 ? std::atoi(argv[3]) : 3;

  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("quill-bench-game-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  varnok::filesystem::posix_filesystem filesystem;
  // The launcher writes every game line to its log file too.
  openLogFile(filesystem, varnok::filesystem::path((work / "launcher_log.txt").string()), false);

  std::printf("%-6s %10s %14s %14s %8s\n", "output", "lines", "launcher l/s", "sh|cat l/s",
              "ratio");
  for (const auto& [mode, count] : {std::pair<std::string, long>{"lines", plainLines},
                                    std::pair<std::string, long>{"xml", xmlEvents}}) {
    std::vector<double> ours;
    std::vector<double> pipe;
    std::size_t delivered = 0;
    for (int i = 0; i < repetitions; ++i) {
      const Result game = runGame(filesystem, work.string(), mode, count, true);
      ours.push_back(game.seconds);
      delivered = game.entries;
      pipe.push_back(runPipe(mode, count));
    }
    const double oursSeconds = median(ours);
    const double pipeSeconds = median(pipe);
    std::printf("%-6s %10ld %14.0f %14.0f %8.2f   (%zu entries delivered, median of %d)\n",
                mode.c_str(), count, count / oursSeconds, count / pipeSeconds,
                oursSeconds / pipeSeconds, delivered, repetitions);
  }

  std::printf("\nno log window attached: peak resident memory of the launcher process\n");
  for (const long count : {plainLines / 5, plainLines}) {
    resetPeak();
    const Result game = runGame(filesystem, work.string(), "lines", count, false);
    std::printf("  %9ld plain lines: %7.1f MiB peak, %.2f s\n", count, peakMb(), game.seconds);
  }
  std::filesystem::remove_all(work);
  return 0;
}

// Times the inspection of an install directory beside the tools a user would compare it with, in
// the same run and on the same page-cache state (warm: every tree is read once before timing),
// and prints the ratios:
//   cold (no cache file) against `find | xargs -0 -P8 sha1sum`, on many small files and on a few
//   huge files among many small ones (the pool starts the biggest files first);
//   warm (the cache file of the cold run) against a stat walk `find -printf '%s %m\n'`, in
//   interleaved rounds, with the Info line per cache lookup going to a log file and dropped,
//   and the status calls per file of both (counted with strace);
//   loading and saving a cache file of many entries;
//   the peak memory of reading and planning a release of many files.
// Usage: quill_bench_lanyte [--dir DIR] [--small-files 20000] [--huge-files 4] [--huge-mib 1024]
//                           [--mixed-small 5000] [--cache-entries 100000] [--plan-files 100000]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/lanyte/InstallationInspector.h"
#include "common/src/lanyte/Sha1Cacher.h"
#include "common/src/logging/LogSystem.h"
#include "bench/lanyte/PlanMemory.h"
#include "bench/support/Median.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using varnok::filesystem::path;

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `argv` (its first element a path) to its end; throws unless it succeeded.
void runProgram(std::vector<std::string> argv) {
  std::fflush(stdout);  // what was printed comes before the program's lines
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + argv.back());
}

// Runs a fixed shell pipeline with the tree as "$1", so no file name can change the command.
void runPipeline(const char* script, const stdfs::path& tree) {
  runProgram({"/bin/sh", "-c", script, "sh", tree.string()});
}

constexpr char kParallelSha1sum[] = "find \"$1\" -type f -print0 | xargs -0 -P8 sha1sum >/dev/null";
constexpr char kStatWalk[] = "find \"$1\" -printf '%s %m\\n' >/dev/null";
constexpr char kReadAll[] = "find \"$1\" -type f -print0 | xargs -0 cat >/dev/null";

// Incompressible content from a fixed seed.
class Content {
 public:
  void write(const stdfs::path& file, std::uint64_t size) {
    std::ofstream out(file, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t left = size; left > 0;) {
      for (auto& word : block)
        word = engine_();
      const auto bytes = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
      left -= bytes;
    }
    if (!out)
      throw std::runtime_error("cannot write " + file.string());
  }
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(engine_);
  }

 private:
  std::mt19937_64 engine_{20240101};
};

// `count` files of 4 to 64 KiB, 200 to a directory; returns the bytes written.
std::uint64_t writeSmallFiles(const stdfs::path& tree, std::size_t count, Content& content) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const stdfs::path dir = tree / ("d" + std::to_string(i / 200));
    stdfs::create_directories(dir);
    const std::uint64_t size = content.between(4 << 10, 64 << 10);
    content.write(dir / ("f" + std::to_string(i)), size);
    total += size;
  }
  return total;
}

struct Run {
  double seconds = 0;
  std::size_t files = 0;
};

Run inspect(const stdfs::path& tree, const stdfs::path& cacheFile) {
  varnok::filesystem::posix_filesystem fs;
  Run run;
  lanyte::release result;
  run.seconds = secondsOf([&] {
    std::error_code error;
    result = lanyte::inspectInstallation(fs, path(tree.string()), path(cacheFile.string()), error);
    if (error || !result.valid)
      throw std::runtime_error("inspection failed: " + error.message());
  });
  run.files = result.files.size();
  return run;
}

void reportCold(const char* name, const stdfs::path& tree, std::uint64_t bytes) {
  const stdfs::path cacheFile = tree.string() + ".sha1";
  stdfs::remove(cacheFile);
  runPipeline(kReadAll, tree);  // both tools meet the same, warm page cache
  const Run ours = inspect(tree, cacheFile);
  const double theirs = secondsOf([&] { runPipeline(kParallelSha1sum, tree); });
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("%s: %zu files, %.0f MiB, cold (no cache file, page cache warm)\n", name, ours.files,
              mib);
  std::printf("  inspection        %8.3f s %9.1f MiB/s\n", ours.seconds, mib / ours.seconds);
  std::printf("  find|xargs -P8 sha1sum %8.3f s %9.1f MiB/s\n", theirs, mib / theirs);
  std::printf("  throughput ratio inspection/sha1sum: %.3f (target >= 0.9 on many small files)\n",
              theirs / ours.seconds);
}

using bench::median;

// The status calls (stat, lstat, fstatat, statx and the like) that `argv` makes, counted by
// strace; -1 when strace cannot run.
long statusCalls(std::vector<std::string> argv, const stdfs::path& work) {
  const stdfs::path counts = work / "strace.txt";
  std::vector<std::string> traced = {"strace", "-f", "-c", "-e", "trace=stat,lstat,fstat,newfstatat,statx", "-o",
                                     counts.string()};
  traced.insert(traced.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (std::string& arg : traced)
    args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "strace", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  // The summary's last line: "100.00 <seconds> <usecs/call> <calls> [errors] total".
  std::ifstream in(counts);
  std::string line;
  std::string total;
  while (std::getline(in, line)) {
    if (line.find(" total") != std::string::npos)
      total = line;
  }
  std::istringstream fields(total);
  std::vector<std::string> words;
  for (std::string word; fields >> word;)
    words.push_back(word);
  return words.size() >= 5 ? std::stol(words[3]) : -1;
}

// Both sides in turns, medians compared: ours with its Info lines to the log file and with
// them dropped, and find's stat walk.
void reportWarm(const char* name, const stdfs::path& tree, const char* self) {
  const stdfs::path cacheFile = tree.string() + ".sha1";
  constexpr int kRounds = 7;
  std::vector<double> logged;
  std::vector<double> quiet;
  std::vector<double> theirs;
  std::size_t files = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Run run = inspect(tree, cacheFile);
    logged.push_back(run.seconds);
    files = run.files;
    theirs.push_back(secondsOf([&] { runPipeline(kStatWalk, tree); }));
    installLogSink([](std::string_view) {});
    quiet.push_back(inspect(tree, cacheFile).seconds);
    restoreLogFileSink();
  }
  const stdfs::path work = tree.parent_path();
  const long ourCalls =
      statusCalls({self, "--inspect-once", tree.string(), cacheFile.string()}, work);
  const long findCalls = statusCalls({"find", tree.string(), "-printf", "%s %m\n"}, work);
  const auto perFile = [files](long calls) {
    return calls < 0 ? -1.0 : static_cast<double>(calls) / static_cast<double>(files);
  };
  std::printf("%s: warm (cache file of the cold run), median of %d interleaved rounds\n", name,
              kRounds);
  std::printf("  inspection, logged   %8.3f s\n", median(logged));
  std::printf("  inspection, no log   %8.3f s\n", median(quiet));
  std::printf("  find -printf         %8.3f s\n", median(theirs));
  std::printf("  time ratio inspection/find: %.3f logged, %.3f without the log (target <= 1.3)\n",
              median(logged) / median(theirs), median(quiet) / median(theirs));
  std::printf("  status calls per file: inspection %.2f, find %.2f (strace; -1: not available)\n",
              perFile(ourCalls), perFile(findCalls));
}

void reportCacheFile(const stdfs::path& work, std::size_t entries) {
  const stdfs::path file = work / "big.sha1";
  {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < entries; ++i) {
      out << "dir" << i % 1000 << "/file " << i << ".bin /#// "
          << std::string(40, "0123456789abcdef"[i % 16]) << " " << 16094592000000000 + 10 * i
          << "\n";
    }
  }
  varnok::filesystem::posix_filesystem fs;
  std::optional<Sha1Cacher> cache;
  const double load = secondsOf([&] { cache.emplace(fs, path(file.string())); });
  const double save = secondsOf([&] { cache->save(); });
  cache.reset();
  std::printf("hash cache file of %zu entries (%.1f MiB): load %.3f s, save %.3f s\n", entries,
              static_cast<double>(stdfs::file_size(file)) / (1 << 20), load, save);
}

std::map<std::string, std::string> parseArguments(int argc, char** argv) {
  std::map<std::string, std::string> values = {
      {"--dir", stdfs::temp_directory_path().string()}, {"--small-files", "20000"},
      {"--huge-files", "4"}, {"--huge-mib", "1024"}, {"--mixed-small", "5000"},
      {"--cache-entries", "100000"}, {"--plan-files", "100000"}};
  for (int i = 1; i < argc; i += 2) {
    if (values.count(argv[i]) == 0 || i + 1 == argc)
      throw std::runtime_error(std::string("bad argument ") + argv[i]);
    values[argv[i]] = argv[i + 1];
  }
  return values;
}

std::size_t number(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw std::runtime_error("not a number: " + text);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  // One warm inspection and nothing else, for counting its system calls.
  if (argc == 4 && std::string_view(argv[1]) == "--inspect-once") {
    installLogSink([](std::string_view) {});
    return inspect(argv[2], argv[3]).files > 0 ? 0 : 1;
  }
  // The memory figures need a process whose peak is only theirs.
  if (argc == 3 && std::string_view(argv[1]) == "--plan-memory") {
    bench::measurePlanMemory(number(argv[2]));
    return 0;
  }
  stdfs::path work;
  try {
    const auto options = parseArguments(argc, argv);
    std::string pattern = (stdfs::path(options.at("--dir")) / "quill-inspect-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a directory in " + options.at("--dir"));
    work = pattern;
    varnok::filesystem::posix_filesystem fs;
    // The log file the Parts' Info lines go to, as in the launcher.
    openLogFile(fs, path((work / "launcher_log.txt").string()), false);
    Content content;

    const stdfs::path small = work / "small";
    const std::uint64_t smallBytes =
        writeSmallFiles(small, number(options.at("--small-files")), content);
    reportCold("many small files", small, smallBytes);
    reportWarm("many small files", small, argv[0]);

    const stdfs::path mixed = work / "mixed";
    std::uint64_t mixedBytes = writeSmallFiles(mixed, number(options.at("--mixed-small")), content);
    for (std::size_t i = 0; i < number(options.at("--huge-files")); ++i) {
      const std::uint64_t size = std::uint64_t{number(options.at("--huge-mib"))} << 20;
      content.write(mixed / ("huge" + std::to_string(i)), size);
      mixedBytes += size;
    }
    reportCold("huge files among small ones", mixed, mixedBytes);

    reportCacheFile(work, number(options.at("--cache-entries")));
    runProgram({argv[0], "--plan-memory", options.at("--plan-files")});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill_bench_lanyte: %s\n", e.what());
    if (!work.empty())
      stdfs::remove_all(work);
    return 1;
  }
  stdfs::remove_all(work);
  return 0;
}

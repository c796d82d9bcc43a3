// Times the inspection of an install directory beside the tools a user would compare it with, in
// the same run and on the same page-cache state (warm: every tree is read once before timing),
// and prints the ratios:
//   cold (no cache file) against `find | xargs -0 -P8 sha1sum`, on many small files and on a few
//   huge files among many small ones (the pool runs the smallest files first);
//   warm (the cache file of the cold run) against a stat walk `find -printf '%T@ %s\n'`;
//   both with the Info line per cache lookup going to a log file, and once with it dropped;
//   loading and saving a cache file of many entries.
// Usage: quill_bench_lanyte [--dir DIR] [--small-files 20000] [--huge-files 4] [--huge-mib 1024]
//                           [--mixed-small 5000] [--cache-entries 100000]
#include <spawn.h>
#include <sys/wait.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/lanyte/InstallationInspector.h"
#include "common/src/lanyte/Sha1Cacher.h"
#include "common/src/logging/LogSystem.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using varnok::filesystem::path;

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a fixed shell pipeline with the tree as "$1", so no file name can change the command.
void runPipeline(const char* script, const stdfs::path& tree) {
  const std::string dir = tree.string();
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                  const_cast<char*>("sh"), const_cast<char*>(dir.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start /bin/sh");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(std::string("failed: ") + script);
}

constexpr char kParallelSha1sum[] = "find \"$1\" -type f -print0 | xargs -0 -P8 sha1sum >/dev/null";
constexpr char kStatWalk[] = "find \"$1\" -type f -printf '%T@ %s\\n' >/dev/null";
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

void reportWarm(const char* name, const stdfs::path& tree) {
  const stdfs::path cacheFile = tree.string() + ".sha1";
  const Run logged = inspect(tree, cacheFile);
  const double theirs = secondsOf([&] { runPipeline(kStatWalk, tree); });
  installLogSink([](std::string_view) {});
  const Run quiet = inspect(tree, cacheFile);
  restoreLogFileSink();
  std::printf("%s: warm (cache file of the cold run)\n", name);
  std::printf("  inspection, logged   %8.3f s\n", logged.seconds);
  std::printf("  inspection, no log   %8.3f s\n", quiet.seconds);
  std::printf("  find -printf         %8.3f s\n", theirs);
  std::printf("  time ratio inspection/find: %.3f (target <= 2); logging costs %.3f s\n",
              logged.seconds / theirs, logged.seconds - quiet.seconds);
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
      {"--cache-entries", "100000"}};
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
    reportWarm("many small files", small);

    const stdfs::path mixed = work / "mixed";
    std::uint64_t mixedBytes = writeSmallFiles(mixed, number(options.at("--mixed-small")), content);
    for (std::size_t i = 0; i < number(options.at("--huge-files")); ++i) {
      const std::uint64_t size = std::uint64_t{number(options.at("--huge-mib"))} << 20;
      content.write(mixed / ("huge" + std::to_string(i)), size);
      mixedBytes += size;
    }
    reportCold("huge files among small ones", mixed, mixedBytes);

    reportCacheFile(work, number(options.at("--cache-entries")));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill_bench_lanyte: %s\n", e.what());
    if (!work.empty())
      stdfs::remove_all(work);
    return 1;
  }
  stdfs::remove_all(work);
  return 0;
}

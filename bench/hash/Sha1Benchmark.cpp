// Times SHA-1 of one large file and of many small files, through the launcher's hashing and
// through sha1sum on the same files in the same run, and prints the ratio of the two.
// Usage: quill_bench_sha1 [--large-mib N] [--small-files N] [--rounds N] [--dir DIR]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/hash/SHA1.h"
#include "bench/support/Sha1sum.h"

// Declared by hand because no standard C++ header does so. It is the environment a spawned program
// would be given.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Digests = std::map<std::string, std::string>;  // path -> digest

// Fast deterministic filler: the content only has to be incompressible and not repeat.
class Filler {
 public:
  // Xorshift generator: each step is reversible, so a nonzero state never becomes zero, which
  // would make all later output zero. The state carries over between calls, so successive chunks
  // and files continue one sequence instead of starting alike. Eight bytes are copied per step,
  // fewer at the end: for 300 bytes the last copy starts at 296 and takes 4.
  void fill(std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); i += 8) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      std::memcpy(bytes.data() + i, &state_, std::min<size_t>(8, bytes.size() - i));
    }
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Writes in chunks of at most 1 MiB, so a large file never sits in memory whole. For 2.5 MiB the
// chunks are 1, 1 and 0.5 MiB; the last resize shrinks the chunk, and the loop then adds that
// smaller size and stops exactly at `size`. A size of 0 leaves an empty file.
void writeFile(const std::filesystem::path& file, size_t size, Filler& filler) {
  std::ofstream out(file, std::ios::binary);
  std::string chunk(std::min<size_t>(size, 1 << 20), '\0');
  for (size_t written = 0; written < size; written += chunk.size()) {
    chunk.resize(std::min(chunk.size(), size - written));
    filler.fill(chunk);
    out.write(chunk.data(), std::streamsize(chunk.size()));
  }
  // A failed open or write leaves the stream in a failed state, so this one check covers them as
  // well as the flush.
  if (!out.flush())
    throw std::runtime_error("cannot write " + file.string());
}

// Keys the digests by the path strings as given, since compare() sets this map against sha1sum's.
// One file that cannot be hashed ends the benchmark, because a skipped file would make the time
// look better than it is.
Digests hashWithLauncher(const std::vector<std::string>& files) {
  varnok::filesystem::posix_filesystem fs;
  Digests digests;
  for (const std::string& file : files) {
    std::error_code error;
    std::optional<std::string> digest =
        varnok::hash::sha1OfFile(fs, varnok::filesystem::path(file), error);
    if (!digest)
      throw std::runtime_error("cannot hash " + file + ": " + error.message());
    digests[file] = std::move(*digest);
  }
  return digests;
}

Digests hashWithSha1sum(const std::vector<std::string>& files) { return bench::sha1sum(files); }

// The start values are larger than any real time, so the first round always replaces them. That
// needs at least one round, which parseOptions() ensures.
struct Timing {
  double launcherSeconds = 1e300;
  double sha1sumSeconds = 1e300;
};

// Building the returned map counts towards the time, for either tool. The steady clock keeps a
// change of the system time out of the result.
template <class Hash>
double timeOnce(Hash hash, const std::vector<std::string>& files, Digests& digests) {
  const auto start = Clock::now();
  digests = hash(files);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of `rounds`, the two tools taking turns so that both see the same cache state.
Timing compare(const std::vector<std::string>& files, size_t rounds) {
  Timing best;
  for (size_t round = 0; round < rounds; ++round) {
    // New maps each round, so a digest of an earlier round cannot hide a missing one. They are
    // compared after both timings, outside the measured time.
    Digests ours, theirs;
    best.launcherSeconds =
        std::min(best.launcherSeconds, timeOnce(hashWithLauncher, files, ours));
    best.sha1sumSeconds = std::min(best.sha1sumSeconds, timeOnce(hashWithSha1sum, files, theirs));
    if (ours != theirs)
      throw std::runtime_error("the digests differ from sha1sum's");
  }
  return best;
}

struct Options {
  size_t largeMib = 1024;
  size_t smallFiles = 10000;
  size_t rounds = 3;
  // Evaluated even when --dir replaces it, and it throws if the system's temporary directory does
  // not exist.
  std::string dir = std::filesystem::temp_directory_path().string();
};

Options parseOptions(int argc, char** argv) {
  Options options;
  const auto number = [](std::string_view text) {
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "12x" is caught by the end
    // check, while "", "-1" and a value too large for size_t set the error.
    if (error != std::errc() || end != text.data() + text.size())
      throw std::runtime_error("not a number: " + std::string(text));
    return value;
  };
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i], value = argv[i + 1];
    if (name == "--large-mib")
      options.largeMib = number(value);
    else if (name == "--small-files")
      options.smallFiles = number(value);
    else if (name == "--rounds")
      options.rounds = std::max<size_t>(1, number(value));
    else if (name == "--dir")
      options.dir = value;
    else
      throw std::runtime_error("unknown option " + std::string(name));
  }
  // The program name plus whole pairs makes argc odd. With argc 4 the loop handles arguments 1 and
  // 2, and argument 3 is a name left without its value.
  if (argc % 2 == 0)
    throw std::runtime_error(std::string("missing value after ") + argv[argc - 1]);
  return options;
}

void report(const char* what, double mebibytes, const Timing& timing) {
  std::printf("%s (%.0f MiB)\n", what, mebibytes);
  std::printf("  launcher SHA-1  %8.3f s  %8.1f MiB/s\n", timing.launcherSeconds,
              mebibytes / timing.launcherSeconds);
  std::printf("  sha1sum         %8.3f s  %8.1f MiB/s\n", timing.sha1sumSeconds,
              mebibytes / timing.sha1sumSeconds);
  // Below 1 the launcher was faster. Each time is its tool's own best, so the two may come from
  // different rounds.
  std::printf("  time ratio launcher/sha1sum: %.3f\n", timing.launcherSeconds / timing.sha1sumSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  // Outside the try block so that the handler can delete the directory. It stays empty until
  // mkdtemp has succeeded, so a bad option or a failed mkdtemp deletes nothing.
  std::filesystem::path work;
  try {
    const Options options = parseOptions(argc, argv);
    std::string pattern = (std::filesystem::path(options.dir) / "quill-sha1-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a directory in " + options.dir);
    work = pattern;

    Filler filler;
    const size_t largeBytes = options.largeMib << 20;
    const std::vector<std::string> large{(work / "large.bin").string()};
    writeFile(large[0], largeBytes, filler);

    // 256 bytes to 16 KiB each.
    std::vector<std::string> small;
    size_t smallBytes = 0;
    for (size_t i = 0; i < options.smallFiles; ++i) {
      // Spreads the sizes without a random generator, so each run uses the same ones: 256 for file
      // 0, 8175 for file 1, 16094 for file 2, then 7885 as the product wraps at 16128. As 7919 and
      // 16128 share no factor, a size returns only after 16128 files.
      const size_t size = 256 + (i * 7919) % (16384 - 256);
      small.push_back((work / ("small-" + std::to_string(i) + ".bin")).string());
      writeFile(small.back(), size, filler);
      smallBytes += size;
    }

    report("SHA-1 of one large file", double(largeBytes) / (1 << 20),
           compare(large, options.rounds));
    report("SHA-1 of small files", double(smallBytes) / (1 << 20), compare(small, options.rounds));
    std::printf("  (%zu files)\n", small.size());
    std::filesystem::remove_all(work);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill_bench_sha1: %s\n", e.what());
    std::fprintf(stderr,
                 "usage: quill_bench_sha1 [--large-mib N] [--small-files N] [--rounds N] "
                 "[--dir DIR]\n");
    if (!work.empty())
      std::filesystem::remove_all(work);
    return 1;
  }
}

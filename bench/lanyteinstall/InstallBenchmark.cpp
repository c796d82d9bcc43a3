// An installation from the fake delivery service on loopback (quill-lanyteinstall into an empty
// base) beside `curl --parallel --parallel-max 6` fetching the same content addresses into a
// directory and `sha1sum` of what it fetched, interleaved in one run:
//   quill_bench_install [--huge] [--small] [--installer PATH] [repetitions]
// (--small: the small files only; --installer: another build of quill-lanyteinstall, such as
// one of an earlier commit, to compare with)
// For 2,000 files of 16 KiB and 8 files of 128 MiB (and, with --huge, 2 files of 2 GiB) it
// prints the download-phase throughput of both and its ratio, the whole installation's time
// beside curl's alone and curl's + sha1sum's (the work an installer does: fetch and verify) with
// both ratios (and beside curl + sha1sum + a sync of the files, the floor of durable work),
// the CPU time of both, the installer's peak resident memory and the load average.
// Each round installs into a directory of its own: a file system that has just deleted
// thousands of files searches long for free inodes (ext4 skips those freed in the last 30 s),
// which would time the clean-up of the round before. The small files are also installed once
// right after deleting the previous installation, timed and printed on a line of their own.
// Then the bytes sent again when an installation is killed halfway through its downloads and
// run again, and the time to reserve 4 GiB with placeholder files and to give 1,000 × 16 KiB
// of it back.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/hash/SHA1.h"
#include "launcher/core/lanyte/StorageReserver.h"
#include "tests/fakes/FakeDeliveryService.h"
#include "tests/fakes/ReleaseBuilder.h"
#include "bench/support/Median.h"
#include "bench/support/Sha1sum.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Host = fakes::FakeDeliveryService::Host;

// The installer timed; --installer replaces it.
std::string installerProgram = QUILL_LANYTEINSTALL;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string loadAverage() {
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  char text[64];
  std::snprintf(text, sizeof text, "load average %.2f, %.2f, %.2f", load[0], load[1], load[2]);
  return text;
}

double highWaterMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

struct Outcome {
  double seconds = 0;          // the whole run
  double downloadSeconds = 0;  // the installer's download phase; curl: the whole run
  double installPhaseSeconds = 0;  // the installer's install phase (moving into place, syncing)
  double cpuSeconds = 0;
  double peakMb = 0;
  int status = -1;
};

// Runs a program, timestamping its output lines; `marks` are (prefix, seconds) of the first
// line that begins with each prefix. `killAt` ends it with SIGKILL at the first line it holds
// true for.
Outcome runProgram(std::vector<std::string> args, std::vector<std::pair<std::string, double>>* marks = nullptr,
                   std::function<bool(const std::string&)> killAt = nullptr) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string pending;
  char buffer[4096];
  pollfd readable{out[0], POLLIN, 0};
  double peakMb = 0;
  while (true) {
    const int ready = ::poll(&readable, 1, 10);
    // The child's own high-water mark, read while it runs: the resource usage of a child
    // started with a shared address space would count the parent's memory too.
    peakMb = std::max(peakMb, highWaterMb(pid));
    if (ready <= 0)
      continue;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0)
      break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      if (killAt && killAt(line)) {
        ::kill(pid, SIGKILL);
        killAt = nullptr;
      }
      if (!marks)
        continue;
      for (auto& [prefix, at] : *marks) {
        if (at == 0 && line.rfind(prefix, 0) == 0)
          at = secondsSince(start);
      }
    }
  }
  ::close(out[0]);
  int raw = 0;
  rusage usage{};
  ::wait4(pid, &raw, 0, &usage);
  Outcome outcome;
  outcome.seconds = secondsSince(start);
  outcome.downloadSeconds = outcome.seconds;
  outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  outcome.peakMb = peakMb;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
  return outcome;
}

void writeRandomFile(const std::filesystem::path& file, std::size_t size, unsigned seed) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::mt19937_64 generator(seed);
  std::vector<std::uint64_t> block(1 << 16);
  for (std::size_t written = 0; written < size;) {
    for (auto& word : block)
      word = generator();
    const std::size_t n = std::min(size - written, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

struct Fixture {
  std::string manifestUrl;
  std::vector<std::string> contentUrls;
  std::uint64_t bytes = 0;
};

Fixture publish(fakes::FakeDeliveryService& service, const std::filesystem::path& tree,
                std::size_t files, std::size_t size) {
  for (std::size_t i = 0; i < files; ++i)
    writeRandomFile(tree / ("d" + std::to_string(i % 16)) / ("f" + std::to_string(i)), size,
                    static_cast<unsigned>(i + 1));
  fakes::ReleaseBuilder::Options options;
  options.lzmaWhenSmaller = false;  // random bytes do not compress; the raw files are fetched
  const auto built = fakes::ReleaseBuilder::build(service, tree, options);
  Fixture fixture;
  fixture.manifestUrl = service.url(Host::First, built.filesManifestPath);
  Json::Value manifest;
  std::istringstream text(built.filesManifestText);
  Json::parseFromStream(Json::CharReaderBuilder(), text, &manifest, nullptr);
  for (const auto& name : manifest["files"].getMemberNames()) {
    const Json::Value& raw = manifest["files"][name]["downloads"]["raw"];
    if (raw.isObject())
      fixture.contentUrls.push_back(raw["url"].asString());
  }
  fixture.bytes = static_cast<std::uint64_t>(files) * size;
  return fixture;
}

// Into `base`, which holds nothing of an earlier installation.
Outcome installOnce(const Fixture& fixture, const std::filesystem::path& base,
                    std::function<bool(const std::string&)> killAt = nullptr) {
  std::vector<std::pair<std::string, double>> marks = {
      {"progress 0", 0}, {"progress 0.73", 0}, {"progress 0.98", 0}};
  Outcome outcome = runProgram({installerProgram, "--manifest", fixture.manifestUrl, "--base",
                                base.string(), "--name", "game", "--staging",
                                (base / "staging").string(), "--version", "1"},
                               &marks, std::move(killAt));
  if (marks[1].second > 0)
    outcome.downloadSeconds = marks[1].second - marks[0].second;
  if (marks[2].second > 0)
    outcome.installPhaseSeconds = marks[2].second - marks[1].second;
  return outcome;
}

struct CurlOutcome {
  Outcome curl;
  double withSha1sumSeconds = 0;  // curl's run, then sha1sum of every file it fetched
  // And then the files put on the disk (syncfs), as an installation must before it succeeds:
  // the floor of durable work.
  double durableSeconds = 0;
};

// Into `directory`, which does not exist yet.
CurlOutcome curlOnce(const Fixture& fixture, const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  const std::filesystem::path config = directory.string() + ".curlrc";
  std::vector<std::string> files;
  {
    std::ofstream out(config);
    for (std::size_t i = 0; i < fixture.contentUrls.size(); ++i) {
      files.push_back((directory / std::to_string(i)).string());
      out << "url = \"" << fixture.contentUrls[i] << "\"\noutput = \"" << files.back() << "\"\n";
    }
  }
  CurlOutcome outcome;
  outcome.curl = runProgram({"curl", "--silent", "--parallel", "--parallel-max", "6", "-K", config.string()});
  const auto hashing = Clock::now();
  if (bench::sha1sum(files).size() != files.size())
    outcome.curl.status = -1;
  outcome.withSha1sumSeconds = outcome.curl.seconds + secondsSince(hashing);
  const auto syncing = Clock::now();
  const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::syncfs(folder) != 0)
    outcome.curl.status = -1;
  if (folder >= 0)
    ::close(folder);
  outcome.durableSeconds = outcome.withSha1sumSeconds + secondsSince(syncing);
  return outcome;
}


using bench::median;

// Rounds of an installation and curl + sha1sum, each into new directories. With
// `keepUntilTheEnd` (many small files) every round's directories stay until all rounds are
// done, so that no round starts right after a mass deletion; the last base is then deleted
// and the installation timed once more right after, as a case of its own.
void compare(const char* name, const Fixture& fixture, const std::filesystem::path& work, int repetitions,
             bool keepUntilTheEnd) {
  const std::string loadBefore = loadAverage();
  std::vector<double> installRate, curlRate, installTime, installPhase, curlTime, curlSha1Time, curlDurable,
      installCpu, curlCpu, peak;
  std::vector<std::filesystem::path> kept;
  for (int i = 0; i < repetitions; ++i) {
    const std::filesystem::path base = work / ("base" + std::to_string(i));
    const std::filesystem::path fetched = work / ("curl" + std::to_string(i));
    const Outcome install = installOnce(fixture, base);
    const CurlOutcome curl = curlOnce(fixture, fetched);
    if (install.status != 0 || curl.curl.status != 0) {
      std::cout << name << ": a run failed (installer " << install.status << ", curl " << curl.curl.status << ")\n";
      return;
    }
    installRate.push_back(static_cast<double>(fixture.bytes) / install.downloadSeconds / (1 << 20));
    curlRate.push_back(static_cast<double>(fixture.bytes) / curl.curl.seconds / (1 << 20));
    installTime.push_back(install.seconds);
    installPhase.push_back(install.installPhaseSeconds);
    curlTime.push_back(curl.curl.seconds);
    curlSha1Time.push_back(curl.withSha1sumSeconds);
    curlDurable.push_back(curl.durableSeconds);
    installCpu.push_back(install.cpuSeconds);
    curlCpu.push_back(curl.curl.cpuSeconds);
    peak.push_back(install.peakMb);
    for (const auto& directory : {base, fetched}) {
      if (keepUntilTheEnd)
        kept.push_back(directory);
      else
        std::filesystem::remove_all(directory);
    }
  }
  std::printf("%-18s download %8.1f MiB/s, curl %8.1f MiB/s, ratio %.2f | whole install %.2f s (install phase "
              "%.2f s), curl %.2f s (ratio %.2f), curl + sha1sum %.2f s (ratio %.2f), curl + sha1sum + syncfs "
              "%.2f s (ratio %.2f) | CPU %.2f s (%.0f%% of a core), curl %.2f s | installer peak RSS %.0f MB | "
              "%s before, %s after\n",
              name, median(installRate), median(curlRate), median(installRate) / median(curlRate),
              median(installTime), median(installPhase), median(curlTime), median(curlTime) / median(installTime),
              median(curlSha1Time), median(curlSha1Time) / median(installTime), median(curlDurable),
              median(curlDurable) / median(installTime), median(installCpu),
              100.0 * median(installCpu) / median(installTime), median(curlCpu),
              *std::max_element(peak.begin(), peak.end()), loadBefore.c_str(), loadAverage().c_str());
  if (!keepUntilTheEnd)
    return;
  const std::filesystem::path previous = kept[kept.size() - 2];
  std::filesystem::remove_all(previous);
  const Outcome again = installOnce(fixture, previous);
  std::printf("%-18s right after deleting the previous installation: whole install %.2f s (%.2f x the "
              "rounds' median; the file system's search for inodes it may reuse) | %s\n",
              name, again.seconds, again.seconds / median(installTime), loadAverage().c_str());
  for (const auto& directory : kept)
    std::filesystem::remove_all(directory);
}

std::uint64_t bytesSent(const fakes::FakeDeliveryService& service) {
  std::uint64_t sent = 0;
  for (const auto& request : service.journal())
    sent += request.bytesSent;
  return sent;
}

// A cut transfer is in the journal only once the server has seen its connection close.
void waitForClosedTransfers(const fakes::FakeDeliveryService& service) {
  const auto start = Clock::now();
  while (service.openTransfers() > 0 && secondsSince(start) < 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  bool huge = false;
  bool smallOnly = false;
  int repetitions = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--huge")
      huge = true;
    else if (arg == "--small")
      smallOnly = true;
    else if (arg == "--installer" && i + 1 < argc)
      installerProgram = argv[++i];
    else
      repetitions = std::max(1, std::atoi(argv[i]));
  }
  char pattern[] = "/tmp/quill-bench-install-XXXXXX";
  const std::filesystem::path work = ::mkdtemp(pattern);
  {
    fakes::FakeDeliveryService service;
    compare("2000 x 16 KiB", publish(service, work / "small", 2000, 16 << 10), work, repetitions, true);
  }
  if (!smallOnly) {
    fakes::FakeDeliveryService service;
    const Fixture large = publish(service, work / "large", 8, std::size_t{128} << 20);
    compare("8 x 128 MiB", large, work, repetitions, false);

    // Killed in the middle of the installation, then run again: what the server sent twice.
    service.clearJournal();
    // At the first progress line past half of the bytes ("bytes <current> of <total>").
    installOnce(large, work / "killed", [](const std::string& line) {
      unsigned long long current = 0, total = 0;
      return std::sscanf(line.c_str(), "bytes %llu of %llu", &current, &total) == 2 && current * 2 >= total;
    });
    waitForClosedTransfers(service);
    std::filesystem::remove_all(work / "killed" / "game");  // keep the staged files only
    const std::uint64_t before = bytesSent(service);
    runProgram({installerProgram, "--manifest", large.manifestUrl, "--base", (work / "killed").string(),
                "--name", "game", "--staging", (work / "killed" / "staging").string(), "--version", "1"});
    waitForClosedTransfers(service);
    const std::uint64_t total = bytesSent(service);
    std::printf("kill -9 halfway through the downloads, then again: %.1f MiB sent before the kill, %.1f MiB sent in all "
                "for %.1f MiB of content (%.1f MiB sent again)\n",
                before / 1048576.0, total / 1048576.0, large.bytes / 1048576.0,
                (static_cast<double>(total) - static_cast<double>(large.bytes)) / 1048576.0);
    std::filesystem::remove_all(work / "killed");
  }
  if (huge && !smallOnly) {
    fakes::FakeDeliveryService service;
    compare("2 x 2 GiB", publish(service, work / "huge", 2, std::size_t{2} << 30), work, 1, false);
  }
  if (!smallOnly) {
    varnok::filesystem::posix_filesystem fs;
    const auto start = Clock::now();
    {
      StorageReserver reserve(&fs, varnok::filesystem::path(work.string()), "game.space", std::uint64_t{4} << 30);
      const double reserving = secondsSince(start);
      const auto releasing = Clock::now();
      for (int i = 0; i < 1000; ++i)
        reserve.release(16 << 10);
      std::printf("reserving 4 GiB with placeholder files: %.3f s; 1,000 releases of 16 KiB from it: %.3f s\n",
                  reserving, secondsSince(releasing));
    }
  }
  std::filesystem::remove_all(work);
  return 0;
}

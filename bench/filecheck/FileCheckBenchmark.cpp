// The client starter's check of a version's files when every one is present and valid (so each
// is hashed), beside a stat walk of the same files (`find -printf '%s\n'`) and beside `sha1sum`
// of the same files, in interleaved rounds of one run; medians and both ratios are printed.
// The starter logs as the launcher does, to a log file in the benchmark's directory.
// Usage: quill_bench_file_check [--libraries N] [--assets N] [--rounds N] [--dir DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "bench/support/ProgramOutput.h"
#include "bench/support/Sha1sum.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/hash/SHA1.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/launch/AssetIndex.h"
#include "launcher/core/game/starter/ClientStarter.h"
#include "launcher/core/game/starter/QuillmereInstance.h"
#include "launcher/core/model/GameInstances.h"
#include "bench/support/Median.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kInstanceId = 1;

struct Options {
  int libraries = 1000;
  int assets = 2000;
  int rounds = 7;
  fs::path dir;
};

// Fast deterministic filler: the content only has to be incompressible and not repeat.
class Filler {
 public:
  std::string bytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      std::memcpy(out.data() + i, &state_, std::min<std::size_t>(8, size - i));
    }
    return out;
  }
  // A size in [low, high), spread evenly.
  std::size_t between(std::size_t low, std::size_t high) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return low + state_ % (high - low);
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush())
    throw std::runtime_error("cannot write " + file.string());
}

// The version's files on disk, and the launch record that names them with their sizes and
// SHA-1s: a client jar, the libraries (8 KiB to 256 KiB) and the asset objects (1 KiB to 32 KiB)
// of one asset index.
struct Version {
  quillmere_java::QuillmereInstance instance;
  std::vector<std::string> files;  // every file the check hashes
  std::uint64_t bytes = 0;
  std::string indexText;  // a launch loads its asset index once: each round gets a fresh one
};

void makeVersion(const Options& options, const fs::path& work, Version& version) {
  Filler filler;
  auto& instance = version.instance;
  instance.id = kInstanceId;
  instance.versionId = "bench";
  instance.workDirectory = varnok::filesystem::path(work.string());
  instance.gameDirectory = varnok::filesystem::path((work / "game").string());
  const auto add = [&](const fs::path& file, const std::string& content) {
    writeFile(file, content);
    version.files.push_back(file.string());
    version.bytes += content.size();
  };

  const std::string jar = filler.bytes(4 << 20);
  add(work / "versions" / "bench" / "bench.jar", jar);
  instance.gameJar = std::make_shared<GameJar>(
      "bench", varnok::filesystem::path::from_generic_string("bench/bench.jar"), jar.size(),
      "http://127.0.0.1:9/bench.jar", varnok::hash::sha1OfString(jar));

  for (int i = 0; i < options.libraries; ++i) {
    const std::string name = "lib" + std::to_string(i);
    const std::string relative = "org/bench/" + name + "/1.0/" + name + "-1.0.jar";
    const std::string content = filler.bytes(filler.between(8 << 10, 256 << 10));
    add(work / "libraries" / relative, content);
    instance.libraries.emplace_back(varnok::filesystem::path::from_generic_string(relative), false,
                                    std::vector<std::string>{}, content.size(),
                                    varnok::hash::sha1OfString(content), "http://127.0.0.1:9/" + relative);
  }

  Json::Value index(Json::objectValue);
  for (int i = 0; i < options.assets; ++i) {
    const std::string content = filler.bytes(filler.between(1 << 10, 32 << 10));
    const std::string hash = varnok::hash::sha1OfString(content);
    add(work / "assets" / "objects" / hash.substr(0, 2) / hash, content);
    Json::Value object(Json::objectValue);
    object["hash"] = hash;
    object["size"] = static_cast<Json::UInt64>(content.size());
    index["objects"]["bench/sound" + std::to_string(i) + ".ogg"] = object;
  }
  version.indexText = Json::writeString(Json::StreamWriterBuilder(), index);
  writeFile(work / "assets" / "indexes" / "bench.json", version.indexText);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using bench::median;

struct Check {
  double seconds = 0;
  std::size_t toDownload = 0;  // files the check found missing or wrong
};

// The starter's file check of the whole download list, timed alone: the list (with the asset
// objects from the index, whose local copy is valid) is built before the clock starts.
Check runFileCheck(const std::shared_ptr<controller::LauncherController>& controller,
                   varnok::filesystem::posix_filesystem& filesystem, Version& version) {
  auto callbacks = std::make_shared<quillmere_java::GameCallbacks>(kInstanceId, filesystem, "bench", nullptr);
  version.instance.gameCallbacks = callbacks;
  version.instance.assetIndex = std::make_shared<AssetIndex>(
      "bench", version.indexText.size(), varnok::hash::sha1OfString(version.indexText),
      "http://127.0.0.1:9/bench.json");
  auto starter =
      std::make_shared<quillmere_java::ClientStarter>(controller, &version.instance, callbacks, &filesystem);
  if (starter->PrepareAssetIndex())
    throw std::runtime_error("the asset index did not load");
  starter->RegisterDownload(kInstanceId);
  const std::size_t listed = starter->downloads().size();
  if (listed != version.files.size())
    throw std::runtime_error("the download list has " + std::to_string(listed) + " files");
  const auto begun = Clock::now();
  const bool checked = starter->PrepareFiles();
  const Check check{seconds(Clock::now() - begun), starter->downloads().size()};
  if (!checked)
    throw std::runtime_error("the check failed");
  return check;
}

// `find <folders> -type f -printf '%s\n'`, its output read and counted.
double timeStatWalk(const fs::path& work, std::size_t expected) {
  const auto begun = Clock::now();
  const std::string sizes = bench::programOutput({"find", (work / "versions").string(), (work / "libraries").string(),
                                                  (work / "assets" / "objects").string(), "-type", "f", "-printf",
                                                  "%s\n"});
  const double took = seconds(Clock::now() - begun);
  const auto lines = static_cast<std::size_t>(std::count(sizes.begin(), sizes.end(), '\n'));
  if (lines != expected)
    throw std::runtime_error("find listed " + std::to_string(lines) + " files");
  return took;
}

double timeSha1sum(const Version& version) {
  const auto begun = Clock::now();
  const auto digests = bench::sha1sum(version.files);
  const double took = seconds(Clock::now() - begun);
  if (digests.size() != version.files.size())
    throw std::runtime_error("sha1sum hashed " + std::to_string(digests.size()) + " files");
  return took;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--libraries")
      options.libraries = std::atoi(argv[i + 1]);
    else if (flag == "--assets")
      options.assets = std::atoi(argv[i + 1]);
    else if (flag == "--rounds")
      options.rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--dir")
      options.dir = argv[i + 1];
    else
      throw std::runtime_error("unknown option " + flag);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path ownDir;  // made here, removed at the end
  try {
    Options options = parse(argc, argv);
    if (options.dir.empty()) {
      char pattern[] = "/tmp/quill-bench-filecheck-XXXXXX";
      if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a directory");
      ownDir = options.dir = pattern;
    }
    const fs::path work = options.dir / "work";
    varnok::filesystem::posix_filesystem filesystem;
    openLogFile(filesystem, varnok::filesystem::path((options.dir / "launcher_log.txt").string()), false);
    {
      model::GameInstances::WriteAccess access;
      model::GameInstance record;
      record.id = kInstanceId;
      access.get().instances.push_back(record);
    }
    Version version;
    makeVersion(options, work, version);
    auto controller = std::make_shared<controller::LauncherController>(
        filesystem, varnok::filesystem::path(work.string()), std::nullopt, std::nullopt, nullptr, nullptr,
        nullptr, nullptr, false);
    controller->getEventThread()->start();

    std::printf("file check of %zu files (%d libraries, %d asset objects, the client jar), %.1f MiB, all "
                "present and valid; median of %d interleaved rounds, page cache warm\n",
                version.files.size(), options.libraries, options.assets,
                static_cast<double>(version.bytes) / (1 << 20), options.rounds);
    timeSha1sum(version);  // warms the page cache
    std::vector<double> check;
    std::vector<double> walk;
    std::vector<double> sums;
    const std::vector<std::function<void()>> sides = {
        [&] {
          const Check round = runFileCheck(controller, filesystem, version);
          if (round.toDownload != 0)
            throw std::runtime_error("the check found files to download");
          check.push_back(round.seconds);
        },
        [&] { walk.push_back(timeStatWalk(work, version.files.size())); },
        [&] { sums.push_back(timeSha1sum(version)); },
    };
    for (int round = 0; round < options.rounds; ++round)
      for (std::size_t i = 0; i < sides.size(); ++i)
        sides[(i + static_cast<std::size_t>(round)) % sides.size()]();
    // The check reads every byte: one byte changed in one file (same size) makes it fetch that file.
    {
      std::ifstream in(version.files.back(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), {});
      content[7] = static_cast<char>(content[7] ^ 0x5a);
      writeFile(version.files.back(), content);
    }
    if (runFileCheck(controller, filesystem, version).toDownload != 1)
      throw std::runtime_error("a changed byte went unnoticed");
    controller->getEventThread()->stop();

    const double ours = median(check);
    std::printf("  PrepareFiles          %8.3f s\n", ours);
    std::printf("  find -printf '%%s\\n'   %8.3f s\n", median(walk));
    std::printf("  sha1sum               %8.3f s\n", median(sums));
    std::printf("  ratio to the stat walk: %.2f\n", ours / median(walk));
    std::printf("  ratio to sha1sum:       %.2f (target at most 1.20)\n", ours / median(sums));
    if (!ownDir.empty())
      fs::remove_all(ownDir);
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "quill_bench_file_check: %s\n", failure.what());
    if (!ownDir.empty())
      fs::remove_all(ownDir);
    return 1;
  }
}

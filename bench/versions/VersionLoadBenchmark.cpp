// Times the version manager's initial load over installed version files and a version
// manifest from the fake metadata service on loopback, beside sha1sum of the same version
// files, the two taking turns in one run; prints both medians and their ratio.
// Usage: quill_bench_versions [--installed N] [--offered N] [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/Sha1sum.h"
#include "common/src/build/Constants.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/versions/GameVersionManager.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "tests/fakes/FakeMetadataService.h"
#include "bench/support/Median.h"

namespace {

using Clock = std::chrono::steady_clock;

// A version file of about 30 KB: the usual head and enough libraries to reach the size.
std::string versionText(const std::string& id) {
  // The JSON is put together as plain text, so the head leaves the "libraries" array open for the
  // loop to fill and the return adds the "]}" that closes the array and the object.
  std::string text = R"({"id":")" + id +
                     R"(","type":"release","time":"2024-01-01T00:00:00Z","releaseTime":"2024-01-01T00:00:00Z",)"
                     R"("mainClass":"net.quillmere.client.Main","minimumLauncherVersion":21,"libraries":[)";
  // The size is checked before each entry is added, so the text ends up past 30 KB by less than
  // one entry, plus the closing brackets.
  for (int i = 0; text.size() < 30 * 1024; ++i) {
    if (i > 0)
      text += ",";
    // The index makes each library distinct: 2 gives the name org.example.lib2:library-2:1.2 and
    // the path org/example/lib2/library-2/1.2/library-2-1.2.jar.
    const std::string n = std::to_string(i);
    text += R"({"name":"org.example.lib)" + n + R"(:library-)" + n + R"(:1.)" + n +
            R"(","downloads":{"artifact":{"path":"org/example/lib)" + n + "/library-" + n + "/1." +
            n + "/library-" + n + "-1." + n +
            R"(.jar","sha1":"0123456789abcdef0123456789abcdef01234567","size":12345,)"
            R"("url":"http://127.0.0.1/maven/library.jar"}},"rules":[{"action":"allow"}]})";
  }
  return text + "]}";
}

using bench::median;

// Returns the number after the first argument equal to `name`. Zero, negative or non-numeric
// values become 1, and a name standing last, with no value after it, is ignored and gives
// `fallback`.
int option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0)
      return std::max(1, std::atoi(argv[i + 1]));
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int installed = option(argc, argv, "--installed", 300);
  // There are at least as many offered versions as installed ones, because the loop below writes
  // the installed files while it goes through the offered ones: --installed 1500 alone raises the
  // default 1000 to 1500.
  const int offered = std::max(installed, option(argc, argv, "--offered", 1000));
  const int rounds = option(argc, argv, "--rounds", 7);
  model::registerModelTypes();
  if (!varnok::net::CurlApi::load()) {
    std::fprintf(stderr, "libcurl could not be loaded\n");
    return 1;
  }
  // The process id in the name keeps benchmarks running at the same time out of each other's
  // directories.
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("quill-bench-versions-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work / "versions");

  fakes::FakeMetadataService service;
  std::vector<std::string> files;
  for (int i = 0; i < offered; ++i) {
    const std::string id = "1." + std::to_string(i);
    const std::string text = versionText(id);
    service.put({.id = id, .text = text});
    // The first `installed` ids also go to disk, with the very text the service holds. By default
    // 1.0 to 1.299 are on disk and 1.300 to 1.999 exist in the service only.
    if (i < installed) {
      std::filesystem::create_directories(work / "versions" / id);
      const std::filesystem::path file = work / "versions" / id / (id + ".json");
      std::ofstream(file, std::ios::binary) << text;
      files.push_back(file.string());
    }
  }
  service.setLatest("release", "1.0");  // installed and Ready: the load downloads no file
  // Changes a copy of the current record, so the other addresses keep their values. This has to
  // happen before the first manager is built.
  ServiceAddresses addresses = serviceAddresses();
  addresses.gameMetadataBaseUrl = service.baseUrl();
  setServiceAddressesForTesting(addresses);

  // Made once and shared by all rounds, so creating it is in none of the measured times.
  auto queue = std::make_shared<varnok::net::NetQueue>();
  varnok::filesystem::posix_filesystem filesystem;
  std::vector<double> loads;
  std::vector<double> hashes;
  std::size_t listed = 0;
  for (int round = 0; round < rounds; ++round) {
    // Empties the process-wide version list before the clock starts; otherwise a later round would
    // begin with the versions the round before left there.
    model::quillmere_java::GameVersions::WriteAccess().get() = {};
    auto start = Clock::now();
    {
      // The time is taken as soon as the constructor returns, so it covers the constructor alone.
      // The manager is destroyed at the closing brace, outside both measurements.
      controller::quillmere_java::GameVersionManager manager(
          filesystem, varnok::filesystem::path(work.string()), queue);
      loads.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    listed = model::quillmere_java::GameVersions::WriteAccess().peek().versions.size();
    start = Clock::now();
    const auto digests = bench::sha1sum(files);
    hashes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // A missing digest means sha1sum did less work than the ratio assumes, so the run ends without
    // printing any figures.
    if (digests.size() != files.size()) {
      std::fprintf(stderr, "sha1sum hashed %zu of %zu files\n", digests.size(), files.size());
      return 1;
    }
  }
  // Gives up this function's hold on the queue before the work directory is deleted.
  queue.reset();
  std::filesystem::remove_all(work);
  const double load = median(loads);
  const double hash = median(hashes);
  std::printf("version manager initial load: %d installed files of ~30 KB, %d-entry manifest "
              "on loopback, %zu versions listed: median %.1f ms over %d rounds\n",
              installed, offered, listed, load * 1000, rounds);
  std::printf("sha1sum of the same %zu files: median %.1f ms\n", files.size(), hash * 1000);
  // Both medians are in seconds, so the ratio has no unit: 0.030 s against 0.060 s prints 0.50.
  std::printf("ratio (load / sha1sum): %.2f\n", load / hash);
  return 0;
}

// Times copy_file of many small files into one folder (as an installer does) through the one
// replace helper, whose clean-up of a crashed writer's temporaries runs on every replacement,
// beside the same copies with that clean-up left out, in interleaved batches of one run, and
// prints the ratio (target <= 1.1). Every replacement syncs its file and folder, so a tmpfs
// directory shows the clean-up's own cost best.
// Usage: quill_bench_replace [--dir DIR] [--files 16000] [--batch 1000]
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "common/src/filesystem/posix_filesystem.h"

namespace {

namespace stdfs = std::filesystem;
using varnok::filesystem::path;

// The same filesystem without the clean-up: what a replacement costs when it has nothing to
// look for.
class WithoutCleanUp : public varnok::filesystem::posix_filesystem {
 public:
  bool remove_abandoned_temporaries(const path&, std::error_code& ec) override {
    ec.clear();
    return true;
  }
};

// Copies `source` to `folder`/f<first> ... f<first + count - 1>; returns the seconds taken.
double copyBatch(varnok::filesystem::base_filesystem& fs, const path& source, const path& folder,
                 std::size_t first, std::size_t count) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = first; i < first + count; ++i) {
    std::error_code ec;
    if (!fs.copy_file(source, folder / ("f" + std::to_string(i)), false, ec))
      throw std::runtime_error("copy failed: " + ec.message());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t number(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0)
    throw std::runtime_error("not a positive number: " + text);
  return value;
}

std::map<std::string, std::string> parseArguments(int argc, char** argv) {
  std::map<std::string, std::string> values = {
      {"--dir", stdfs::temp_directory_path().string()}, {"--files", "16000"}, {"--batch", "1000"}};
  for (int i = 1; i < argc; i += 2) {
    if (values.count(argv[i]) == 0 || i + 1 == argc)
      throw std::runtime_error(std::string("bad argument ") + argv[i]);
    values[argv[i]] = argv[i + 1];
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  stdfs::path work;
  try {
    const auto options = parseArguments(argc, argv);
    const std::size_t files = number(options.at("--files"));
    const std::size_t batch = number(options.at("--batch"));
    std::string pattern = (stdfs::path(options.at("--dir")) / "quill-replace-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a directory in " + options.at("--dir"));
    work = pattern;
    const path source((work / "source.bin").string());
    std::ofstream(source.string(), std::ios::binary) << std::string(4096, 's');
    const path withFolder((work / "with").string());
    const path withoutFolder((work / "without").string());
    stdfs::create_directory(withFolder.string());
    stdfs::create_directory(withoutFolder.string());

    varnok::filesystem::posix_filesystem helper;
    WithoutCleanUp bare;
    double with = 0;
    double without = 0;
    // Alternating batches: both sides meet the same machine, folder sizes grow alike.
    for (std::size_t first = 0; first < files; first += batch) {
      const std::size_t count = std::min(batch, files - first);
      with += copyBatch(helper, source, withFolder, first, count);
      without += copyBatch(bare, source, withoutFolder, first, count);
    }
    std::printf("%zu copies of 4 KiB into one folder (%s), batches of %zu\n", files,
                options.at("--dir").c_str(), batch);
    std::printf("  with the clean-up      %8.3f s\n", with);
    std::printf("  without the clean-up   %8.3f s\n", without);
    std::printf("  time ratio with/without: %.3f (target <= 1.1)\n", with / without);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill_bench_replace: %s\n", e.what());
    if (!work.empty())
      stdfs::remove_all(work);
    return 1;
  }
  stdfs::remove_all(work);
  return 0;
}

#include "common/src/lanyte/UniqueTempPath.h"

#include <mutex>
#include <random>

namespace {

// The minimal-standard generator (x * 48271 mod 2^31 - 1), one per process.
class NameGenerator {
 public:
  static NameGenerator& instance() {
    static NameGenerator generator;
    return generator;
  }

  // `text` with each '%' replaced by a random hexadecimal digit.
  std::string fill(std::string text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::lock_guard lock(mutex_);
    for (char& c : text) {
      if (c == '%')
        c = kDigits[engine_() & 15];
    }
    return text;
  }

 private:
  // minstd_rand replaces a seed of 0 (mod 2^31 - 1) by 1 itself.
  NameGenerator() : engine_(std::random_device()()) {}

  std::mutex mutex_;
  std::minstd_rand engine_;  // Guarded by mutex_.
};

}  // namespace

varnok::filesystem::path uniqueTempPath(varnok::filesystem::base_filesystem& fs,
                                        varnok::filesystem::path pattern) {
  std::error_code ignored;  // the filesystem then gives its fallback directory
  varnok::filesystem::path result = fs.temp_directory_path(ignored);
  for (const std::string& component : pattern.components()) {
    result /= varnok::filesystem::path::from_generic_string(
        NameGenerator::instance().fill(component));
  }
  return result;
}

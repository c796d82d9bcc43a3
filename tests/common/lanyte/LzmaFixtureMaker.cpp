// Writes the LZMA-alone test fixtures into the directory given: input.bin (compressible text and
// random bytes, several output chunks long), and input.bin compressed by the SDK's encoder with
// its size in the header, once with an end mark (known-mark.lzma) and once without
// (known-nomark.lzma); and the first 65,535 and 65,536 bytes of it (one output chunk less one
// byte, and exactly one) in the same two forms: edge-<size>.bin, edge-<size>-mark.lzma and
// edge-<size>-nomark.lzma.
#include "tests/support/lzma/LzmaAloneEncoder.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string input() {
  std::string bytes;
  for (int line = 0; bytes.size() < 200000; ++line)
    bytes += "line " + std::to_string(line) + " of the delivered file\n";
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 100000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes += static_cast<char>(state);
  }
  return bytes;
}

bool writeFile(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool writeCompressed(const std::string& file, const std::string& bytes, bool endMark) {
  return writeFile(file, testsupport::lzmaAloneOf(bytes, endMark));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const std::string bytes = input();
  bool written = writeFile(directory + "/input.bin", bytes) &&
                 writeCompressed(directory + "/known-mark.lzma", bytes, true) &&
                 writeCompressed(directory + "/known-nomark.lzma", bytes, false);
  for (const std::size_t size : {std::size_t{65535}, std::size_t{65536}}) {
    const std::string stem = directory + "/edge-" + std::to_string(size);
    const std::string edge = bytes.substr(0, size);
    written = written && writeFile(stem + ".bin", edge) &&
              writeCompressed(stem + "-mark.lzma", edge, true) &&
              writeCompressed(stem + "-nomark.lzma", edge, false);
  }
  return written ? 0 : 1;
}

// Writes the LZMA-alone test fixtures into the directory given: input.bin (compressible text and
// random bytes, several output chunks long), and input.bin compressed by the SDK's encoder with
// its size in the header, once with an end mark (known-mark.lzma) and once without
// (known-nomark.lzma); and the first 65,535 and 65,536 bytes of it (one output chunk less one
// byte, and exactly one) in the same two forms: edge-<size>.bin, edge-<size>-mark.lzma and
// edge-<size>-nomark.lzma.
#include <lzma/LzmaEnc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }
ISzAlloc gAllocator = {&allocate, &release};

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

bool writeCompressed(const std::string& file, const std::string& bytes, int endMark) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 5;
  props.dictSize = 1 << 16;
  std::vector<Byte> out(bytes.size() + bytes.size() / 2 + 4096);
  SizeT outSize = out.size();
  Byte header[13];
  SizeT propsSize = 5;
  if (LzmaEncode(out.data(), &outSize, reinterpret_cast<const Byte*>(bytes.data()), bytes.size(),
                 &props, header, &propsSize, endMark, nullptr, &gAllocator, &gAllocator) != SZ_OK)
    return false;
  for (int i = 0; i < 8; ++i)
    header[5 + i] = static_cast<Byte>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
  return writeFile(file, std::string(reinterpret_cast<const char*>(header), 13) +
                             std::string(reinterpret_cast<const char*>(out.data()), outSize));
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
                 writeCompressed(directory + "/known-mark.lzma", bytes, 1) &&
                 writeCompressed(directory + "/known-nomark.lzma", bytes, 0);
  for (const std::size_t size : {std::size_t{65535}, std::size_t{65536}}) {
    const std::string stem = directory + "/edge-" + std::to_string(size);
    const std::string edge = bytes.substr(0, size);
    written = written && writeFile(stem + ".bin", edge) &&
              writeCompressed(stem + "-mark.lzma", edge, 1) &&
              writeCompressed(stem + "-nomark.lzma", edge, 0);
  }
  return written ? 0 : 1;
}

/*
 * Compresses a whole input in memory with one call of the LZMA SDK's encoder and puts a 13-byte
 * header in front of the result.
 */
#include "tests/support/lzma/LzmaAloneEncoder.h"

#include <lzma/LzmaEnc.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }
ISzAlloc gAllocator = {&allocate, &release};

}  // namespace

std::string lzmaAloneOf(std::string_view bytes, bool endMark, std::uint32_t dictionarySize) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 5;
  props.dictSize = dictionarySize;
  // Leaves room for input that grows when encoded: 1000 bytes get 1000 + 500 + 4096 = 5596.
  std::vector<Byte> out(bytes.size() + bytes.size() / 2 + 4096);
  SizeT outSize = out.size();
  Byte header[13];
  // The encoder fills header[0] to header[4]; the size takes the other eight bytes.
  SizeT propsSize = 5;
  if (LzmaEncode(out.data(), &outSize, reinterpret_cast<const Byte*>(bytes.data()), bytes.size(),
                 &props, header, &propsSize, endMark ? 1 : 0, nullptr, &gAllocator,
                 &gAllocator) != SZ_OK) {
    throw std::runtime_error("LZMA encoding failed");
  }
  // Little-endian: size 300 (0x12C) becomes 2C 01 and six zero bytes.
  for (int i = 0; i < 8; ++i)
    header[5 + i] = static_cast<Byte>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
  return std::string(reinterpret_cast<const char*>(header), sizeof header) +
         std::string(reinterpret_cast<const char*>(out.data()), outSize);
}

}  // namespace testsupport

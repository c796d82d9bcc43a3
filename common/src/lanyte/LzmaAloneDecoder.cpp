/*
 * Turns a compressed stream that arrives in pieces into decoded chunks for the sink. Each write
 * first completes the header, which may be spread over several calls, and the bytes after it go to
 * the LZMA library round by round. The count of bytes consumed tells which of the two phases the
 * stream is in, and the count still expected decides when a stream of known size is done. A
 * failure in either phase goes through reset, so the next write starts at a header again. After
 * the last write, finish tells whether the stream was complete.
 */
#include "common/src/lanyte/LzmaAloneDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

constexpr std::size_t kPropertiesSize = 5;
constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }
ISzAlloc gHeapAllocator = {&allocate, &release};

}  // namespace

LzmaAloneDecoder::LzmaAloneDecoder(Sink chunkSink) : sink(std::move(chunkSink)) {}

LzmaAloneDecoder::~LzmaAloneDecoder() {
  if (decoderReady)
    LzmaDec_Free(&decoder, &gHeapAllocator);
}

bool LzmaAloneDecoder::write(std::string_view in) {
  // The header bytes are cut off the front of `in`. With pieces of 5 and 20 bytes, the first gives
  // 5 header bytes and the second 8, which leaves 12 to decode.
  if (consumed < kHeaderSize && !takeHeader(in))
    return false;
  if (consumed < kHeaderSize || in.empty())
    return true;
  return decode(in);
}

bool LzmaAloneDecoder::takeHeader(std::string_view& in) {
  const std::size_t missing =
      std::min<std::size_t>(kHeaderSize - static_cast<std::size_t>(consumed), in.size());
  std::copy_n(in.begin(), missing, header.begin() + consumed);
  consumed += missing;
  in.remove_prefix(missing);
  if (consumed < kHeaderSize)
    return true;
  remaining = 0;
  // The size is little-endian in the eight bytes after the properties; all bits set means that it
  // is unknown.
  for (std::size_t i = 0; i < 8; ++i)
    remaining |= std::uint64_t{header[kPropertiesSize + i]} << (8 * i);
  sizeKnown = remaining != kUnknownSize;
  const SRes result = boundDictionary() ? LzmaDec_Allocate(&decoder, header.data(),
                                                           kPropertiesSize, &gHeapAllocator)
                                        : SZ_ERROR_UNSUPPORTED;
  if (result != SZ_OK) {
    if (result == SZ_ERROR_UNSUPPORTED)
      std::cerr << "Unsupported data - does not seem to be LZMA Alone\n";
    reset();
    return false;
  }
  LzmaDec_Init(&decoder);
  // Set only once the allocation has succeeded, because the destructor and reset free the decoder
  // by this flag.
  decoderReady = true;
  return true;
}

// No match of a stream reaches further back than the bytes it has produced, so a dictionary
// larger than the announced size is never used: it is cut to that size (at least the decoder's
// smallest) before it is allocated.
bool LzmaAloneDecoder::boundDictionary() {
  std::uint32_t dictionary = 0;
  for (std::size_t i = 0; i < 4; ++i)
    dictionary |= std::uint32_t{header[1 + i]} << (8 * i);
  if (dictionary > kMaxDictionary)
    return false;
  // The cut is written back into the header because LzmaDec_Allocate reads the dictionary size
  // from there. An announced size of 1000 turns an 8 MiB dictionary into the bytes E8 03 00 00.
  if (sizeKnown && remaining < dictionary) {
    dictionary = static_cast<std::uint32_t>(remaining);
    for (std::size_t i = 0; i < 4; ++i)
      header[1 + i] = static_cast<Byte>(dictionary >> (8 * i));
  }
  return true;
}

bool LzmaAloneDecoder::decode(std::string_view in) {
  const auto* input = reinterpret_cast<const Byte*>(in.data());
  std::size_t left = in.size();
  while (true) {
    // `room` and `taken` go in as limits and come back as the bytes written and read. A known size
    // of 100000 is decoded with a limit of 65536 first, then of 34464.
    SizeT room = kOutputSize;
    ELzmaFinishMode mode = LZMA_FINISH_ANY;
    // The last chunk of a known size is decoded to its end, so that an end mark right after
    // it is taken too, also when the size is a multiple of the chunk.
    if (sizeKnown && remaining <= kOutputSize) {
      room = static_cast<SizeT>(remaining);
      mode = LZMA_FINISH_END;
    }
    SizeT taken = left;
    const SRes result =
        LzmaDec_DecodeToBuf(&decoder, outputBuffer.data(), &room, input, &taken, mode, &status);
    if (result != SZ_OK) {
      std::cerr << "LZMA error from LzmaDec_DecodeToBuf: " << result << std::endl;
      reset();
      return false;
    }
    consumed += taken;
    input += taken;
    left -= taken;
    if (sizeKnown)
      remaining -= room;
    // The chunk points into outputBuffer, which the next round overwrites, so the sink must copy
    // what it keeps. It can be empty when a round only took input.
    if (!sink || !sink(std::string_view(reinterpret_cast<const char*>(outputBuffer.data()), room))) {
      std::cerr << "LZMA node failed to pass extracted data further. Size: " << room << std::endl;
      reset();
      return false;
    }
    if (sizeKnown && remaining == 0)
      return true;  // compressed bytes after the known end are ignored
    // A round that neither read nor wrote would repeat forever, so it ends as a failure. Bytes
    // after the end mark of a stream of unknown size end here too.
    if (taken != 0 || room != 0) {
      if (left == 0)
        return true;
      continue;
    }
    if (!sizeKnown && status == LZMA_STATUS_FINISHED_WITH_MARK)
      std::cerr << "Something even worse happened with LZMA: " << 0 << std::endl;
    else
      std::cerr << "Something bad happened with LZMA: " << status << std::endl;
    reset();
    return false;
  }
}

bool LzmaAloneDecoder::finish() {
  if (!decoderReady)
    return false;
  if (sizeKnown && remaining != 0)
    return false;
  if (status == LZMA_STATUS_FINISHED_WITH_MARK)
    return true;
  std::cerr << "LZMA finishing with bad status: " << status << std::endl;
  return false;
}

void LzmaAloneDecoder::reset() {
  std::cerr << "UnLZMA failed: resetting state." << std::endl;
  consumed = 0;
  remaining = 0;
  sizeKnown = false;
  if (decoderReady)
    LzmaDec_Free(&decoder, &gHeapAllocator);
  status = LZMA_STATUS_NOT_SPECIFIED;
  decoderReady = false;
}

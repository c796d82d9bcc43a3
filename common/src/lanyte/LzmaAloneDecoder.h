#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <lzma/LzmaDec.h>

// Incremental decoder of LZMA-alone streams (a 13-byte header, then one raw LZMA stream): fed
// compressed bytes in pieces of any size, it hands the decoded bytes to its sink in chunks of at
// most 64 KiB. Memory is one output buffer plus the dictionary the header asks for: one above
// kMaxDictionary is refused as unsupported data before anything is allocated, and one above a
// known decoded size is cut to that size. Input is never buffered beyond the header. Failures are reported on standard error and reset the
// decoder, which then takes a new stream from its first header byte.
// One thread at a time; no lock.
class LzmaAloneDecoder {
 public:
  // Takes one chunk of decoded bytes; false aborts the decoding.
  using Sink = std::function<bool(std::string_view chunk)>;

  static constexpr std::size_t kHeaderSize = 13;
  static constexpr std::size_t kOutputSize = 0x10000;
  static constexpr std::uint32_t kMaxDictionary = 64u << 20;

  explicit LzmaAloneDecoder(Sink sink);
  LzmaAloneDecoder(const LzmaAloneDecoder&) = delete;
  LzmaAloneDecoder& operator=(const LzmaAloneDecoder&) = delete;
  ~LzmaAloneDecoder();

  // Decodes `in`. True while the stream is fine so far (header bytes only, too); false after a
  // failure, which has been reported and has reset the decoder.
  bool write(std::string_view in);
  // True only when the stream ended with its end mark.
  bool finish();
  // The bytes of the dictionary in use; 0 before a header was taken and after a failure.
  std::size_t dictionaryBytes() const { return decoderReady ? decoder.dicBufSize : 0; }

 private:
  // Takes header bytes from the front of `in`; false when the header was refused.
  bool takeHeader(std::string_view& in);
  // False when the header's dictionary is above kMaxDictionary; cuts it to a known size.
  bool boundDictionary();
  bool decode(std::string_view in);
  void reset();

  Sink sink;
  std::array<Byte, kOutputSize> outputBuffer{};
  std::array<Byte, kHeaderSize> header{};
  std::uint64_t consumed = 0;   // compressed bytes taken, header included
  std::uint64_t remaining = 0;  // decoded bytes still expected when sizeKnown
  bool sizeKnown = false;
  CLzmaDec decoder{};
  bool decoderReady = false;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
};

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <lzma/LzmaDec.h>

// Incremental decoder of LZMA-alone streams (a 13-byte header, then one raw LZMA stream): fed
// compressed bytes in pieces of any size, it hands the decoded bytes to its sink in chunks of at
// most 64 KiB. Memory is one output buffer plus the dictionary the header asks for; input is
// never buffered beyond the header. Failures are reported on standard error and reset the
// decoder, which then takes a new stream from its first header byte.
// One thread at a time; no lock.
class LzmaAloneDecoder {
 public:
  // Takes one chunk of decoded bytes; false aborts the decoding.
  using Sink = std::function<bool(std::string_view chunk)>;

  static constexpr std::size_t kHeaderSize = 13;
  static constexpr std::size_t kOutputSize = 0x10000;

  explicit LzmaAloneDecoder(Sink sink);
  LzmaAloneDecoder(const LzmaAloneDecoder&) = delete;
  LzmaAloneDecoder& operator=(const LzmaAloneDecoder&) = delete;
  ~LzmaAloneDecoder();

  // Decodes `in`. True while the stream is fine so far (header bytes only, too); false after a
  // failure, which has been reported and has reset the decoder.
  bool write(std::string_view in);
  // True only when the stream ended with its end mark.
  bool finish();

 private:
  // Takes header bytes from the front of `in`; false when the header was refused.
  bool takeHeader(std::string_view& in);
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

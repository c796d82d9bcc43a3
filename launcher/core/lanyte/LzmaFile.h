#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "common/src/filesystem/base_filesystem.h"

namespace lanyte {

// What decoding an LZMA-alone file wrote.
struct DecodedFile {
  std::error_code error;  // "no message available" when the stream was refused
  std::uint64_t bytes = 0;  // written to the target, also after an error
  std::string sha1;       // of the bytes written
};

// Decodes the LZMA-alone file `source` into `target`, reading 4096-byte blocks. What was at
// `target` (a link included) is removed as itself, and the output is a new file, never written
// through a link.
// The caller decides by the digest whether the output is the content it expected: a cut-off
// stream of known size may decode without a complaint of the decoder.
DecodedFile decompressLzmaFile(varnok::filesystem::base_filesystem& fs,
                               const varnok::filesystem::path& source,
                               const varnok::filesystem::path& target);

}  // namespace lanyte

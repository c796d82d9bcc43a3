#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// Compresses `bytes` into an LZMA-alone stream: the 13-byte header (properties, dictionary size,
// uncompressed size) followed by the raw stream. With `endMark` the stream ends with an end
// mark; the header always carries the real size. Throws std::runtime_error when the encoder fails.
std::string lzmaAloneOf(std::string_view bytes, bool endMark = true,
                        std::uint32_t dictionarySize = 1u << 16);

}  // namespace testsupport

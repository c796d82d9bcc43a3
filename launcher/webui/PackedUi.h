#pragma once

#include <cstddef>

namespace webui {

// The launcher's web application as a ZIP archive, linked into the library at build time.
// Entries lie under "launcher/". The bytes are read-only and live as long as the process.
struct PackedUiBytes {
  const unsigned char* data;
  std::size_t size;
};
PackedUiBytes packedUi();

}  // namespace webui

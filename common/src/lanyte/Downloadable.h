#pragma once

#include <cstdint>
#include <string>

#include "common/src/reflection/ReflectedField.h"

namespace lanyte {

// A file to fetch: its SHA-1, size and address. Shared by the version files and the content
// delivery.
struct Downloadable : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Downloadable);

  std::string sha1;  // 40 hexadecimal digits
  QUILL_FIELD(sha1);
  uint64_t size = 0;
  QUILL_FIELD(size);
  std::string url;
  QUILL_FIELD(url);
};

}  // namespace lanyte

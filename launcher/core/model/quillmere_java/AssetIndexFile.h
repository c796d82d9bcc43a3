#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/src/reflection/ReflectedField.h"

namespace model::quillmere_java {

// One value of an asset index's "objects": the content's SHA-1 and size.
struct AssetData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(AssetData);

  std::string hash;  // 40 hexadecimal characters
  QUILL_FIELD(hash);
  uint64_t size = 0;
  QUILL_FIELD(size);
};

// An asset index file: every asset by its name (a path with "/" between its parts), and whether
// the assets are also laid out by name. Other keys in the file are tolerated by its reader.
struct AssetIndexFile : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(AssetIndexFile);

  std::map<std::string, AssetData> objects;
  QUILL_FIELD(objects);
  bool isVirtual = false;  // laid out by name in the index's virtual directory
  QUILL_FIELD(isVirtual, "virtual");
  bool mapToResources = false;  // laid out by name in the game directory's resources folder
  QUILL_FIELD(mapToResources, "map_to_resources");
};

}  // namespace model::quillmere_java

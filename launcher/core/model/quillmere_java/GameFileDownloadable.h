#pragma once

#include <cstdint>
#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/lanyte/Downloadable.h"

namespace model::quillmere_java {

// A downloadable game file with an id.
struct GameFileDownloadable : lanyte::Downloadable {
  QUILL_REFLECTED_STRUCT(GameFileDownloadable, lanyte::Downloadable);

  std::string id;
  QUILL_FIELD(id);
};

// Where the asset index is fetched; its id names the index.
struct AssetIndexDescriptor : GameFileDownloadable {
  QUILL_REFLECTED_STRUCT(AssetIndexDescriptor, GameFileDownloadable);

  uint64_t totalSize = 0;  // of the assets the index lists
  QUILL_FIELD(totalSize);
};

}  // namespace model::quillmere_java

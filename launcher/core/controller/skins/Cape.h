#pragma once

#include <string>

#include "common/src/reflection/ReflectedField.h"

namespace model::quillmere_java {

// One cape of a game profile, with its image fetched and embedded. Never stored in a file.
struct Cape : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Cape);
  std::string id;         // the cape's id at the game services
  QUILL_FIELD(id);
  std::string capeImage;  // "data:image/png;base64,…"
  QUILL_FIELD(capeImage);
  std::string alias;      // display name
  QUILL_FIELD(alias);
};

}  // namespace model::quillmere_java

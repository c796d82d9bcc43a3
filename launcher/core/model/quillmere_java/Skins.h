#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

namespace model::quillmere_java {

// One player skin.
struct Skin : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Skin);

  std::string id;
  QUILL_FIELD(id);
  std::optional<std::string> textureId;
  QUILL_FIELD(textureId);
  std::string skinImage;
  QUILL_FIELD(skinImage);
  std::optional<std::string> modelImage;  // the player model wearing the skin
  QUILL_FIELD(modelImage);
  std::optional<std::string> name;
  QUILL_FIELD(name);
  bool slim = false;  // slim arm model
  QUILL_FIELD(slim);
  std::optional<std::string> capeId;
  QUILL_FIELD(capeId);
  std::string created;
  QUILL_FIELD(created);
  std::string updated;
  QUILL_FIELD(updated);
};

// The model "skins": built-in and own skins, each keyed by skin id.
struct Skins : reflection::ReflectedStruct, ModelData<Skins> {
  QUILL_REFLECTED_STRUCT(Skins);

  std::map<std::string, Skin> defaultSkins;
  QUILL_FIELD(defaultSkins);
  std::map<std::string, Skin> customSkins;
  QUILL_FIELD(customSkins);
};

}  // namespace model::quillmere_java

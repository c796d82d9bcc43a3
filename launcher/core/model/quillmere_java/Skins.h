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
  QUILL_FIELD(id, "id");
  std::optional<std::string> textureId;
  QUILL_FIELD(textureId, "textureId");
  std::string skinImage;
  QUILL_FIELD(skinImage, "skinImage");
  std::optional<std::string> modelImage;  // the player model wearing the skin
  QUILL_FIELD(modelImage, "modelImage");
  std::optional<std::string> name;
  QUILL_FIELD(name, "name");
  bool slim = false;  // slim arm model
  QUILL_FIELD(slim, "slim");
  std::optional<std::string> capeId;
  QUILL_FIELD(capeId, "capeId");
  std::string created;
  QUILL_FIELD(created, "created");
  std::string updated;
  QUILL_FIELD(updated, "updated");
};

// The model "skins": built-in and own skins, each keyed by skin id.
struct Skins : reflection::ReflectedStruct, ModelData<Skins> {
  QUILL_REFLECTED_STRUCT(Skins);

  std::map<std::string, Skin> defaultSkins;
  QUILL_FIELD(defaultSkins, "defaultSkins");
  std::map<std::string, Skin> customSkins;
  QUILL_FIELD(customSkins, "customSkins");
};

}  // namespace model::quillmere_java

/*
 * Declares reflected structs that hold plain values and have no logic of their own. Each member is
 * paired with a QUILL_FIELD line that registers it under its own name, so renaming a member also
 * renames the field its callers must use.
 */
#pragma once

#include <string>

#include "common/src/reflection/ReflectedField.h"
#include <vector>

#include "launcher/core/controller/skins/Cape.h"
#include "launcher/core/model/quillmere_java/Skins.h"

// The parameter and result structs of the skin methods, which the skin manager answers.
namespace controller {

struct SkinData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SkinData);
  model::quillmere_java::Skin skin;
  QUILL_FIELD(skin);
};

struct SkinReference : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SkinReference);
  std::string id;
  QUILL_FIELD(id);
};

struct ProfileIdParameter : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProfileIdParameter);
  std::string profileId;
  QUILL_FIELD(profileId);
};

// Carries the whole skin, where SkinReference carries just an id.
struct ActivateSkinParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ActivateSkinParams);
  model::quillmere_java::Skin skin;
  QUILL_FIELD(skin);
  std::string profileId;
  QUILL_FIELD(profileId);
};

struct Capes : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Capes);
  std::vector<model::quillmere_java::Cape> capes;
  QUILL_FIELD(capes);
};

}  // namespace controller

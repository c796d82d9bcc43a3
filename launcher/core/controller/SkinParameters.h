#pragma once

#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/quillmere_java/Skins.h"

// The parameter and result structs of the skin methods, which the skin manager answers. The
// cape list gets its record with the skin manager; until then the methods answer that they are
// not available.
namespace controller {

struct SkinData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SkinData);
  model::quillmere_java::Skin skin;
  QUILL_FIELD(skin, "skin");
};

struct SkinReference : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SkinReference);
  std::string id;
  QUILL_FIELD(id, "id");
};

struct ProfileIdParameter : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProfileIdParameter);
  std::string profileId;
  QUILL_FIELD(profileId, "profileId");
};

struct ActivateSkinParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ActivateSkinParams);
  model::quillmere_java::Skin skin;
  QUILL_FIELD(skin, "skin");
  std::string profileId;
  QUILL_FIELD(profileId, "profileId");
};

struct Capes : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Capes);
};

}  // namespace controller

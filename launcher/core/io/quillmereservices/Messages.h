#pragma once

#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"

// The game-services bodies that callers see. Members are matched by name, ignoring letter case;
// no member is required, and an unknown one is only a warning. The values "ACTIVE", "SLIM" and
// "AVAILABLE" are compared exactly by their users.
namespace io::quillmereservices {

// One entry of a profile's "skins".
struct Skin : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Skin);
  std::string id;
  QUILL_FIELD(id);
  std::string state;  // "ACTIVE" for the skin the profile wears
  QUILL_FIELD(state);
  std::string url;  // the texture image
  QUILL_FIELD(url);
  std::string variant;  // "SLIM" for the slim model, anything else the classic one
  QUILL_FIELD(variant);
};

// One entry of a profile's "capes".
struct Cape : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Cape);
  std::string id;  // what selecting the cape sends as "capeId"
  QUILL_FIELD(id);
  std::string state;  // "ACTIVE" for the cape the profile wears
  QUILL_FIELD(state);
  std::string url;
  QUILL_FIELD(url);
  std::string alias;
  QUILL_FIELD(alias);
};

// The game profile, as the profile, cape and skin calls answer it.
struct QuillmereProfile : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(QuillmereProfile);
  std::string id;
  QUILL_FIELD(id);
  std::string name;
  QUILL_FIELD(name);
  std::vector<Skin> skins;
  QUILL_FIELD(skins);
  std::vector<Cape> capes;
  QUILL_FIELD(capes);
};

// The answer of the profile-name availability check.
struct EventResponse : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(EventResponse);
  std::string status;  // "AVAILABLE" when the name may be taken
  QUILL_FIELD(status);
};

}  // namespace io::quillmereservices

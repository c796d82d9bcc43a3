// The base named in the declaration must be a reflected base of the struct.
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/ReflectedField.h"

struct Base : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Base);
  int value = 0;
  QUILL_FIELD(value);
};

struct Unrelated : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Unrelated);
};

#ifdef QUILL_MISTAKE
struct Derived : Base {
  QUILL_REFLECTED_STRUCT(Derived, Unrelated);
};
#else
struct Derived : Base {
  QUILL_REFLECTED_STRUCT(Derived, Base);
};
#endif

Json::Value written() {
  return reflection::toJson(Derived{});
}

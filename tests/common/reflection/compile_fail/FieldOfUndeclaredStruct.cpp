// A field whose struct type has no declaration would be written as null and never read.
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/ReflectedField.h"

struct Inner : reflection::ReflectedStruct {
#ifndef QUILL_MISTAKE
  QUILL_REFLECTED_STRUCT(Inner);
#endif
  int value = 0;
};

struct Outer : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Outer);
  Inner inner;
  QUILL_FIELD(inner);
};

Json::Value written() {
  return reflection::toJson(Outer{});
}

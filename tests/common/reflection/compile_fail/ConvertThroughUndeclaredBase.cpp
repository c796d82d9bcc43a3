// Converting through a base that carries no declaration of its own reads and writes nothing.
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/ReflectedField.h"

struct Persistent : reflection::ReflectedStruct {
  virtual ~Persistent() = default;
};

struct Record : Persistent {
  QUILL_REFLECTED_STRUCT(Record);
  int value = 0;
  QUILL_FIELD(value);
};

Json::Value written(const Record& record) {
#ifdef QUILL_MISTAKE
  const Persistent& base = record;
  return reflection::toJson(base);
#else
  return reflection::toJson(record);
#endif
}

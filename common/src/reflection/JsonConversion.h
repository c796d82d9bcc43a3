#pragma once

#include <cstddef>

#include <json/value.h>

#include "common/src/reflection/JsonErrors.h"
#include "common/src/reflection/Registration.h"
#include "common/src/reflection/TypeInfo.h"

// The generic JSON reader and writer over type descriptions. Stateless: any number of threads may
// convert at once, each with its own error root; the value being converted must not change on
// another thread during the call.
namespace reflection {

// Reads `value` into the existing object at `object`, described by `type`. Whatever the JSON does
// not mention keeps its value. Never throws for bad input: each problem is recorded at its path
// under `node` and the read goes on with the next member or element. `value` is mutable because a
// struct's pre-read hooks may rewrite it.
void fromJson(const TypeInfo& type, void* object, Json::Value& value, JsonPathNode& node);

// The JSON form of the object at `object`. Struct fields whose JSON is null are left out, so an
// empty optional or an empty map member has no key.
[[nodiscard]] Json::Value toJson(const TypeInfo& type, const void* object);

// Parses UTF-8 text of `length` bytes. Comments are accepted, text after the root value is
// ignored, and a key repeated in one object fails the parse, as does nesting deeper than 1000
// levels. On failure the parser's message is recorded at `root`'s path and the value built so
// far is returned; nothing is thrown.
[[nodiscard]] Json::Value parseJson(const char* text, std::size_t length, JsonPathNode& root);

// parseJson, then fromJson on its result, even when parsing failed.
void fromJsonText(const TypeInfo& type, void* object, const char* text, std::size_t length,
                  JsonPathNode& root);

// Typed forms for reflected structs: an object of S exists, so its description is complete.
// S must carry its own declaration: through a reference to a base without one (such as
// model::PersistentReflectedStruct) nothing would be read or written.
template <ReflectedStructType S>
void fromJson(S& object, Json::Value& value, JsonPathNode& node) {
  static_assert(DeclaredReflectedStruct<S>,
                "fromJson needs the declared struct type, not a base without QUILL_REFLECTED_STRUCT");
  fromJson(typeInfo<S>(), &object, value, node);
}
template <ReflectedStructType S>
[[nodiscard]] Json::Value toJson(const S& object) {
  static_assert(DeclaredReflectedStruct<S>,
                "toJson needs the declared struct type, not a base without QUILL_REFLECTED_STRUCT");
  return toJson(typeInfo<S>(), &object);
}

}  // namespace reflection

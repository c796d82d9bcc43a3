#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include "common/src/reflection/Registration.h"
#include "common/src/reflection/TypeInfo.h"

// Writing a described value straight to JSON text, without building a Json::Value: the bytes
// are exactly those of Json::StyledStreamWriter("  ").write(out, toJson(type, object)), trailing
// newline included, so files written either way compare equal; the one difference is a map key
// holding a NUL byte, written whole ("\u0000") where that writer cuts it at the NUL, so that
// such a key reads back as itself instead of merging with another. Stateless: any number of threads
// may write at once; the value must not change on another thread during the call.
namespace reflection {

// Writes the JSON text of the object at `object`, described by `type`, to `out`, in blocks of
// about 64 KiB; the caller checks the stream's state afterwards.
void writeJson(std::ostream& out, const TypeInfo& type, const void* object);

// The same for the struct at `object` (`structType` is of kind Struct) with one more integer
// member `key` (a state file's "version"): the bytes of toJson with that member set, written by
// Json::StyledStreamWriter("  ").
void writeJsonWithMember(std::ostream& out, const TypeInfo& structType, const void* object,
                         std::string_view key, std::int64_t value);

// Typed form for reflected structs: an object of S exists, so its description is complete.
template <ReflectedStructType S>
void writeJson(std::ostream& out, const S& object) {
  static_assert(DeclaredReflectedStruct<S>,
                "writeJson needs the declared struct type, not a base without QUILL_REFLECTED_STRUCT");
  writeJson(out, typeInfo<S>(), &object);
}

}  // namespace reflection

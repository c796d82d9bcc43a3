/*
 * Turns a described C++ value into a Json::Value tree by recursion: toJson picks a writer by the
 * type's kind, and the struct and container writers call toJson again for their parts. A null
 * result means "nothing to write": struct fields and map entries drop it, while arrays keep it so
 * that positions hold. No state is kept between calls. writeJson promises the same bytes as this
 * tree, so a change to the null, order or number rules here has to be matched there.
 */
#include "common/src/reflection/JsonConversion.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/reflection/EnumTypeInfo.h"
#include "common/src/reflection/StructInfo.h"
#include "common/src/reflection/TypeDetails.h"

// Writing: toJson over the descriptions.
namespace reflection {
namespace {

// Tests the type against one C++ type after another, and a type that matches none of them gives
// null. The character types are written as numbers, so a char 'A' becomes 65.
Json::Value writePrimitive(const TypeInfo& type, const void* object) {
  if (describes<std::string>(type))
    return Json::Value(*static_cast<const std::string*>(object));
  if (describes<bool>(type))
    return Json::Value(*static_cast<const bool*>(object));
  if (describes<std::int32_t>(type))
    return Json::Value(static_cast<Json::Int>(*static_cast<const std::int32_t*>(object)));
  if (describes<std::uint32_t>(type))
    return Json::Value(static_cast<Json::UInt>(*static_cast<const std::uint32_t*>(object)));
  if (describes<std::int64_t>(type))
    return Json::Value(static_cast<Json::Int64>(*static_cast<const std::int64_t*>(object)));
  if (describes<std::uint64_t>(type))
    return Json::Value(static_cast<Json::UInt64>(*static_cast<const std::uint64_t*>(object)));
  if (describes<double>(type))
    return Json::Value(*static_cast<const double*>(object));
  // Widening keeps the float's exact value, so 0.1f is written as the double nearest to that
  // float, about 0.10000000149, and not as 0.1.
  if (describes<float>(type))
    return Json::Value(static_cast<double>(*static_cast<const float*>(object)));
  if (describes<char>(type))
    return Json::Value(static_cast<Json::Int>(*static_cast<const char*>(object)));
  if (describes<signed char>(type))
    return Json::Value(static_cast<Json::Int>(*static_cast<const signed char*>(object)));
  if (describes<unsigned char>(type))
    return Json::Value(static_cast<Json::Int>(*static_cast<const unsigned char*>(object)));
  if (describes<std::int16_t>(type))
    return Json::Value(static_cast<Json::Int>(*static_cast<const std::int16_t*>(object)));
  if (describes<std::uint16_t>(type))
    return Json::Value(static_cast<Json::Int>(*static_cast<const std::uint16_t*>(object)));
  return Json::Value();
}

// Starts from an object, so a struct whose fields are all null still gives {} and not null.
Json::Value writeStruct(const StructTypeInfo& detail, const void* object) {
  Json::Value result(Json::objectValue);
  // Goes from the struct's own table up through its bases. Base offsets are added to the same
  // address, which holds because registration requires a named base to sit at the object's start.
  for (const StructInfo* table = detail.fields; table != nullptr; table = table->base) {
    for (const FieldInfo& field : table->fields) {
      Json::Value fieldValue =
          toJson(*field.type, static_cast<const char*>(object) + field.offset);
      // Field names live in the table until exit: the value may refer to them uncopied.
      if (!fieldValue.isNull())
        result[Json::StaticString(field.name.c_str())] = std::move(fieldValue);
    }
  }
  return result;
}

Json::Value writeVector(const VectorTypeInfo& detail, const void* object) {
  Json::Value result(Json::arrayValue);
  // std::vector<bool> packs its elements as bits, which have no address to hand to toJson, so they
  // are read through the vector itself.
  if (detail.element == &typeInfo<bool>()) {
    for (const bool bit : *static_cast<const std::vector<bool>*>(object))
      result.append(Json::Value(bit));
    return result;
  }
  const std::size_t count = detail.size(object);
  // elementAt takes a mutable address; nothing is written through it here.
  void* vector = const_cast<void*>(object);
  for (std::size_t index = 0; index < count; ++index)
    result.append(toJson(*detail.element, detail.elementAt(vector, index)));
  return result;
}

// The result stays null until an entry is stored, so an empty map, or one with only null entries,
// gives null and its struct field is left out. An empty vector or set gives [] instead.
Json::Value writeMap(const MapTypeInfo& detail, const void* object) {
  Json::Value result;
  void* map = const_cast<void*>(object);  // find takes a mutable address; read only here
  for (const std::string& key : detail.keys(object)) {
    Json::Value entry = toJson(*detail.element, detail.find(map, key));
    if (!entry.isNull())
      result[key] = std::move(entry);
  }
  return result;
}

Json::Value writeSet(const SetTypeInfo& detail, const void* object) {
  const std::vector<const void*> elements = detail.elements(object);
  Json::Value result(Json::arrayValue);
  // Sized up front, so a null element keeps its slot: three elements with a null second one give
  // [x, null, z].
  result.resize(static_cast<Json::ArrayIndex>(elements.size()));
  for (std::size_t index = 0; index < elements.size(); ++index) {
    Json::Value element = toJson(*detail.element, elements[index]);
    if (!element.isNull())
      result[static_cast<Json::ArrayIndex>(index)] = std::move(element);
  }
  return result;
}

}  // namespace

Json::Value toJson(const TypeInfo& type, const void* object) {
  switch (type.kind) {
    case TypeKind::Primitive:
      return writePrimitive(type, object);
    case TypeKind::Enum: {
      const auto& names = type.detailAs<EnumTypeInfo>();
      // The test below reads the character just past the view, so the name must lie inside a
      // longer or terminated text. "Idle" viewed within "Idle = 0" is followed by a space and gets
      // copied.
      const std::string_view name = names.nameAt(object);
      // Names are static text; one that ends its text needs no copy.
      if (name.data()[name.size()] == '\0')
        return Json::Value(Json::StaticString(name.data()));
      return Json::Value(name.data(), name.data() + name.size());
    }
    // An empty optional and one holding a value that itself writes as null, such as an empty map,
    // look the same in the output.
    case TypeKind::Optional: {
      const auto& detail = type.detailAs<OptionalTypeInfo>();
      if (!detail.hasValue(object))
        return Json::Value();
      return toJson(*detail.element, detail.value(const_cast<void*>(object)));
    }
    case TypeKind::Struct:
      return writeStruct(type.detailAs<StructTypeInfo>(), object);
    case TypeKind::Vector:
      return writeVector(type.detailAs<VectorTypeInfo>(), object);
    case TypeKind::StringMap:
      return writeMap(type.detailAs<MapTypeInfo>(), object);
    case TypeKind::Set:
      return writeSet(type.detailAs<SetTypeInfo>(), object);
  }
  return Json::Value();
}

}  // namespace reflection

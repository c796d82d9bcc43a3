#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/src/reflection/EnumTypeInfo.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/StructInfo.h"
#include "common/src/reflection/TypeDetails.h"
#include "tests/support/json/JsonTestSupport.h"

// Schemas pinned by tables written from the records' specification, never dumped from the code:
// one row per JSON key of a record in registration order, with its kind and the JSON its
// default record writes under the key.
namespace model_test {

// A row's kind: "string", "bool", "int32", "uint32", "int64", "uint64", "double", "float", an
// enum's or a record's own name, or "optional K", "list of K", "map of K", "set of K".
struct SchemaRow {
  const char* key;
  const char* kind;
  // The default's JSON text; "absent" when the default record writes no such key (an empty
  // optional or map), "*" for a nested record whose own table pins its defaults (the parent
  // must then hold it as that record's default is: an override needs its JSON in the row).
  const char* defaultJson;
};

inline std::string kindOf(const reflection::TypeInfo& type) {
  using reflection::describes;
  switch (type.kind) {
    case reflection::TypeKind::Primitive:
      if (describes<std::string>(type)) return "string";
      if (describes<bool>(type)) return "bool";
      if (describes<int32_t>(type)) return "int32";
      if (describes<uint32_t>(type)) return "uint32";
      if (describes<int64_t>(type)) return "int64";
      if (describes<uint64_t>(type)) return "uint64";
      if (describes<double>(type)) return "double";
      if (describes<float>(type)) return "float";
      return "other primitive";
    case reflection::TypeKind::Enum:
      return type.detailAs<reflection::EnumTypeInfo>().name();
    case reflection::TypeKind::Optional:
      return "optional " + kindOf(*type.detailAs<reflection::OptionalTypeInfo>().element);
    case reflection::TypeKind::Struct:
      return type.detailAs<reflection::StructTypeInfo>().name();
    case reflection::TypeKind::Vector:
      return "list of " + kindOf(*type.detailAs<reflection::VectorTypeInfo>().element);
    case reflection::TypeKind::StringMap:
      return "map of " + kindOf(*type.detailAs<reflection::MapTypeInfo>().element);
    case reflection::TypeKind::Set:
      return "set of " + kindOf(*type.detailAs<reflection::SetTypeInfo>().element);
  }
  return "unknown";
}

// The JSON of a newly constructed value of `type`.
inline Json::Value defaultJsonOf(const reflection::TypeInfo& type) {
  void* place = ::operator new(type.size, std::align_val_t(type.alignment));
  type.construct(place);
  Json::Value written = reflection::toJson(type, place);
  type.destroy(place);
  ::operator delete(place, std::align_val_t(type.alignment));
  return written;
}

// S's own fields (a base's fields are pinned by the base's table) against the rows, and the
// defaults of a newly constructed S.
template <class S>
void expectSchema(const std::vector<SchemaRow>& rows) {
  const S record{};
  SCOPED_TRACE(reflection::detail::structName<S>());
  const auto& fields = reflection::structInfo<S>().fields;
  std::vector<std::pair<std::string, std::string>> actual;
  for (const auto& field : fields) actual.emplace_back(field.name, kindOf(*field.type));
  std::vector<std::pair<std::string, std::string>> expected;
  for (const SchemaRow& row : rows) expected.emplace_back(row.key, row.kind);
  EXPECT_EQ(actual, expected);

  const Json::Value written = reflection::toJson(record);
  for (const SchemaRow& row : rows) {
    const std::string wanted = row.defaultJson;
    if (wanted == "*") {
      const reflection::FieldInfo* field = reflection::structInfo<S>().findField(row.key);
      if (field == nullptr)
        continue;  // the kinds above already fail
      if (field->type->kind != reflection::TypeKind::Struct) {
        ADD_FAILURE() << row.key << ": only a nested record leaves its default to its own table";
        continue;
      }
      EXPECT_TRUE(json_test::jsonEq(written[row.key], defaultJsonOf(*field->type)))
          << row.key << ": the parent holds the nested record with other values than its default";
      continue;
    }
    if (wanted == "absent") {
      EXPECT_FALSE(written.isMember(row.key)) << row.key;
    } else {
      EXPECT_TRUE(written.isMember(row.key)) << row.key;
      EXPECT_TRUE(json_test::jsonEq(written[row.key], json_test::parsed(wanted))) << row.key;
    }
  }
}

// The reflected base S names.
template <class S, class Base>
void expectBase() {
  const S record{};
  EXPECT_EQ(reflection::structInfo<S>().base, &reflection::structInfo<Base>())
      << reflection::detail::structName<S>();
}

// E's name table: names and values in declaration order.
template <class E>
void expectEnum(const char* name, const std::vector<std::pair<std::string, int64_t>>& entries) {
  reflection::registerEnum<E>();
  const auto& names = reflection::typeInfo<E>().template detailAs<reflection::EnumTypeInfo>();
  EXPECT_EQ(names.name(), name);
  std::vector<std::pair<std::string, int64_t>> actual;
  for (const auto& entry : names.names()) actual.emplace_back(std::string(entry.name), entry.value);
  EXPECT_EQ(actual, entries) << name;
}

}  // namespace model_test

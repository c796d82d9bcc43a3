#include "common/src/reflection/StructInfo.h"

#include "common/src/text/StringUtils.h"

namespace reflection {

bool KeyLessIgnoreCase::operator()(std::string_view a, std::string_view b) const {
  return varnok::text::lessIgnoreCase(a, b);
}

FieldInfo& StructInfo::addField(const char* key, std::size_t keyLength, const TypeInfo* type,
                                const TypeInfo* storageType, std::size_t offset) {
  FieldInfo field;
  field.name.assign(key, keyLength);
  field.type = type;
  field.storageType = storageType;
  field.offset = offset;
  return fields.emplace_back(std::move(field));
}

FieldInfo& StructInfo::indexField(FieldInfo& field) {
  const std::size_t index = static_cast<std::size_t>(&field - fields.data());
  fieldIndex[field.name].push_back({index, false});
  if (!field.alternativeName.empty())
    fieldIndex[field.alternativeName].push_back({index, true});
  return field;
}

void StructInfo::setBase(StructInfo& derived, StructInfo& baseTable) {
  derived.base = &baseTable;
}

const FieldInfo* StructInfo::findField(std::string_view key) const {
  for (const StructInfo* table = this; table != nullptr; table = table->base) {
    const auto found = table->fieldIndex.find(key);
    if (found != table->fieldIndex.end())
      return &table->fields[found->second.front().index];
  }
  return nullptr;
}

}  // namespace reflection

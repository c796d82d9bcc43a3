/*
 * Builds and queries the field tables of reflected structs. Each field is appended by addField and
 * then entered by indexField, which makes it visible to findField. Both findField and
 * jsonObjectKeys walk from a struct's own table up the base chain, but they settle duplicate names
 * differently: the lookup takes the first match, while the key list puts the last visited field in
 * front.
 */
#include "common/src/reflection/StructInfo.h"

#include <algorithm>

#include <json/writer.h>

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
  // The subtraction needs `field` to be an element of `fields`. A position is stored, not a
  // pointer, because later additions may move the records.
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
  // The derived table is searched first, so its field hides a base field of the same key.
  for (const StructInfo* table = this; table != nullptr; table = table->base) {
    const auto found = table->fieldIndex.find(key);
    if (found != table->fieldIndex.end())
      return &table->fields[found->second.front().index];
  }
  return nullptr;
}

const std::vector<JsonObjectKey>& StructInfo::jsonObjectKeys() const {
  std::call_once(jsonObjectKeysOnce_, [this] {
    // As a Json::Value object would hold them: keyed by the name up to any NUL byte, in
    // ascending byte order, the field assigned last holding the key.
    std::vector<std::pair<std::string, const FieldInfo*>> visited;
    for (const StructInfo* table = this; table != nullptr; table = table->base) {
      for (const FieldInfo& field : table->fields)
        visited.emplace_back(field.name.c_str(), &field);
    }
    // Stability keeps equal names in visiting order, which the grouping below relies on.
    std::stable_sort(visited.begin(), visited.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < visited.size(); ++i) {
      if (i == 0 || visited[i].first != visited[i - 1].first)
        jsonObjectKeys_.push_back({Json::valueToQuotedString(visited[i].first.c_str()), {}});
      auto& fields = jsonObjectKeys_.back().fields;
      // Inserting in front reverses that order: with "id" in both the struct and its base, the
      // list becomes base field, then own field.
      fields.insert(fields.begin(), visited[i].second);
    }
  });
  return jsonObjectKeys_;
}

}  // namespace reflection

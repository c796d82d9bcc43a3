#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Json {
class Value;
}

namespace reflection {

struct ReflectedStruct;
struct TypeInfo;

// One registered field of a reflected struct.
struct FieldInfo {
  // The JSON key.
  std::string name;
  // A second key accepted when reading; empty for none.
  std::string alternativeName;
  // Free for a field's options; no reader of the table looks at it.
  bool flag = false;
  // The field's type, the one the conversion uses.
  const TypeInfo* type = nullptr;
  // The type of the storage: the underlying integer type for an enum field, else `type`.
  const TypeInfo* storageType = nullptr;
  // Byte offset of the member from the start of the struct object.
  std::size_t offset = 0;
};

// One entry of the key index: which field a key names, and whether it is the alternative name.
struct FieldIndexEntry {
  std::size_t index = 0;
  bool isAlternativeName = false;
};

// One key of a struct's JSON object as the streaming writer emits it: the key text, quoted, and
// the fields that write under it, the one visited last first (the last non-null one wins).
struct JsonObjectKey {
  std::string quotedKey;
  std::vector<const FieldInfo*> fields;
};

// Orders keys by their lower-cased bytes, a proper prefix first; accepts string views.
struct KeyLessIgnoreCase {
  using is_transparent = void;
  [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const;
};

// The field table of one reflected struct type: one per type and process (structInfo<S>()).
// It fills while the first object of the struct is constructed (each field member adds itself,
// in member order) and is read without locks afterwards. Tables only grow; they are destroyed
// at exit.
struct StructInfo {
  // In registration order, which is member order and the order the JSON writer visits.
  std::vector<FieldInfo> fields;
  // The table of the reflected base struct, or null. Lookups continue there.
  StructInfo* base = nullptr;
  // Reads a JSON string that stands where an object of this struct is expected, when
  // `acceptsString` is set. Installed once, when the struct type is registered.
  std::function<void(ReflectedStruct& target, const std::string& text)> fromString;
  bool acceptsString = false;
  // Run in order over the JSON value of an object of this struct before its keys are read;
  // they may rewrite it. Added once at start-up.
  std::vector<std::function<void(Json::Value& value)>> preReadHooks;
  // Key (ignoring letter case) to the fields registered under it; lookups use the first entry.
  std::map<std::string, std::vector<FieldIndexEntry>, KeyLessIgnoreCase> fieldIndex;

  // Appends a field record and returns it; the reference is good until the next field is added.
  FieldInfo& addField(const char* key, std::size_t keyLength, const TypeInfo* type,
                      const TypeInfo* storageType, std::size_t offset);
  // Enters `field`, the record just added, into fieldIndex under its name and, when set, its
  // alternative name. A key already present gets the entry appended.
  FieldInfo& indexField(FieldInfo& field);
  // Links a derived struct's table to its base struct's table. Once per derived struct.
  static void setBase(StructInfo& derived, StructInfo& baseTable);

  // The field that `key` names here or up the base chain, or null.
  [[nodiscard]] const FieldInfo* findField(std::string_view key) const;

  // The keys of this struct's JSON object in the order they are written (ascending bytes),
  // over this table and its bases. Built on the first call, on whichever thread makes it; the
  // tables must be complete by then (an object of the struct exists).
  [[nodiscard]] const std::vector<JsonObjectKey>& jsonObjectKeys() const;

 private:
  mutable std::once_flag jsonObjectKeysOnce_;
  mutable std::vector<JsonObjectKey> jsonObjectKeys_;  // Written once, under jsonObjectKeysOnce_.
};

// The one field table of S, created empty on first use. Any thread.
template <class S>
[[nodiscard]] StructInfo& structInfo() {
  static StructInfo info;
  return info;
}

}  // namespace reflection

/*
 * Writes a reflected C++ value as JSON text, and describes a struct type as a compact JSON shape
 * of field names and kinds. Both walk the type information recursively and visit struct fields in
 * the same order, a struct's own before its bases'. Anything that cannot be carried faithfully
 * makes the whole result empty instead of partial. The shape walk checks struct field names, and
 * the value writer relies on that check, so a type should have a shape before its values are
 * written.
 */
#include "launcher/cef_ui/bridge/PageJson.h"

#include <utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "common/src/reflection/EnumTypeInfo.h"
#include "common/src/reflection/StructInfo.h"
#include "common/src/reflection/TypeDetails.h"

namespace ui {

namespace {

using reflection::describes;
using reflection::TypeInfo;
using reflection::TypeKind;

// How the page holds a primitive: the letter of its shape, or 0 for one the conversion skips.
char primitiveShape(const TypeInfo& type) {
  // The accepted types must stay the same as in Writer::primitive. 64-bit integers get 'd' because
  // a page number is a double and the 32-bit kinds cannot hold them.
  if (describes<bool>(type)) return 'b';
  if (describes<std::string>(type)) return 's';
  if (describes<char>(type) || describes<signed char>(type) || describes<unsigned char>(type) ||
      describes<std::int16_t>(type) || describes<std::uint16_t>(type) ||
      describes<std::int32_t>(type))
    return 'i';
  if (describes<std::uint32_t>(type)) return 'u';
  if (describes<std::int64_t>(type) || describes<std::uint64_t>(type) || describes<float>(type) ||
      describes<double>(type))
    return 'd';
  return 0;
}

template <class T>
const T& as(const void* object) {
  // Unchecked: the caller must have matched the type first.
  return *static_cast<const T*>(object);
}

// The fields of a struct as the conversion visits them: its own, then its bases'.
template <class Visit>
void forEachField(const reflection::StructTypeInfo& detail, Visit&& visit) {
  for (const reflection::StructInfo* table = detail.fields; table; table = table->base) {
    for (const reflection::FieldInfo& field : table->fields) visit(field);
  }
}

// Assigning to this key on a page object replaces its prototype instead of adding a property, so
// field names and map keys equal to it are refused.
constexpr char kProto[] = "__proto__";

// Appends to `text` as it walks. After NoPlainForm the text may end mid-value and must be
// discarded. Absent comes only from an empty optional, and the enclosing struct or map removes the
// member.
class Writer {
 public:
  // What writing one value gave.
  enum class Result { Written, Absent, NoPlainForm };

  std::string text;

  Result value(const TypeInfo& type, const void* object) {
    switch (type.kind) {
      case TypeKind::Primitive:
        return primitive(type, object);
      case TypeKind::Enum:
        // Enums travel by name, which is why their shape is "s".
        return string(type.detailAs<reflection::EnumTypeInfo>().nameAt(object));
      case TypeKind::Optional: {
        const auto& detail = type.detailAs<reflection::OptionalTypeInfo>();
        if (!detail.hasValue(object)) return Result::Absent;
        // An optional that holds an empty optional is Absent as well, since the inner result is
        // passed up.
        return value(*detail.element, detail.value(const_cast<void*>(object)));
      }
      case TypeKind::Struct:
        return structure(type.detailAs<reflection::StructTypeInfo>(), object);
      case TypeKind::Vector:
        return vector(type.detailAs<reflection::VectorTypeInfo>(), object);
      case TypeKind::StringMap:
        return map(type.detailAs<reflection::MapTypeInfo>(), object);
      case TypeKind::Set: {
        const auto& detail = type.detailAs<reflection::SetTypeInfo>();
        const std::vector<const void*> elements = detail.elements(object);
        return list(elements.size(),
                    [&](std::size_t i) { return value(*detail.element, elements[i]); });
      }
    }
    return Result::NoPlainForm;
  }

 private:
  Result primitive(const TypeInfo& type, const void* object) {
    if (describes<bool>(type)) return boolean(as<bool>(object));
    if (describes<std::string>(type)) return string(as<std::string>(object));
    if (describes<char>(type)) return integer(as<char>(object));
    if (describes<signed char>(type)) return integer(as<signed char>(object));
    if (describes<unsigned char>(type)) return integer(as<unsigned char>(object));
    if (describes<std::int16_t>(type)) return integer(as<std::int16_t>(object));
    if (describes<std::uint16_t>(type)) return integer(as<std::uint16_t>(object));
    if (describes<std::int32_t>(type)) return integer(as<std::int32_t>(object));
    if (describes<std::uint32_t>(type)) return integer(as<std::uint32_t>(object));
    // Integers beyond 2^53 round to the nearest double: 9007199254740993 is written as
    // 9007199254740992.
    if (describes<std::int64_t>(type)) return number(static_cast<double>(as<std::int64_t>(object)));
    if (describes<std::uint64_t>(type))
      return number(static_cast<double>(as<std::uint64_t>(object)));
    // Widened to double first, so 0.1f is written as 0.10000000149011612, the exact float's value
    // as the page will hold it.
    if (describes<float>(type)) return number(as<float>(object));
    if (describes<double>(type)) return number(as<double>(object));
    return Result::NoPlainForm;
  }

  Result boolean(bool value) {
    text += value ? "true" : "false";
    return Result::Written;
  }

  Result integer(std::int64_t value) {
    // The longest 64-bit value, "-9223372036854775808", takes 20 characters, so the conversion
    // cannot run out of room.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    text.append(buffer, end);
    return Result::Written;
  }

  // The shortest text that reads back as this very double ("-0" included).
  Result number(double value) {
    // JSON has no form for NaN or the infinities.
    if (!std::isfinite(value)) return Result::NoPlainForm;
    // The shortest form of a double needs at most 24 characters, as in "-2.2250738585072014e-308".
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    text.append(buffer, end);
    return Result::Written;
  }

  Result string(std::string_view value) {
    // Checked before the opening quote, so a refused string adds nothing to the text.
    if (!utf8::is_valid(value.begin(), value.end())) return Result::NoPlainForm;
    static constexpr char kHex[] = "0123456789abcdef";
    text += '"';
    for (const char c : value) {
      // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative and be
      // taken for a control character.
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        text += '\\';
        text += c;
      } else if (byte < 0x20) {
        text += "\\u00";
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
      } else {
        text += c;
      }
    }
    text += '"';
    return Result::Written;
  }

  // `key`: "value, leaving out what is absent.
  template <class Write>
  Result member(bool& first, std::string_view key, Write&& write) {
    // Remembers where the comma and key begin, so an absent member can be cut off. After `{"a":1`
    // the mark is 6; an absent b adds `,"b":` and is cut back to 6, and c then gives
    // `{"a":1,"c":2`. `first` changes only on a written member, so a leading absent one leaves no
    // stray comma.
    const std::size_t mark = text.size();
    text += first ? "" : ",";
    string(key);  // names are UTF-8: checked by the shape or by the map below
    text += ':';
    const Result result = write();
    if (result == Result::Absent) text.resize(mark);
    if (result == Result::Written) first = false;
    // Absent becomes Written here: the member is already dealt with and the caller should go on.
    return result == Result::NoPlainForm ? result : Result::Written;
  }

  Result structure(const reflection::StructTypeInfo& detail, const void* object) {
    text += '{';
    bool first = true;
    Result result = Result::Written;
    forEachField(detail, [&](const reflection::FieldInfo& field) {
      // The field walk has no early exit, so the remaining fields are skipped one by one after a
      // failure.
      if (result == Result::NoPlainForm) return;
      result = member(first, field.name, [&] {
        // Base fields are reached from the same start address, so their offsets must count from
        // the beginning of the whole object.
        return value(*field.type, static_cast<const char*>(object) + field.offset);
      });
    });
    text += '}';
    return result;
  }

  Result map(const reflection::MapTypeInfo& detail, const void* object) {
    text += '{';
    bool first = true;
    void* map = const_cast<void*>(object);  // find takes a mutable address; read only here
    for (const std::string& key : detail.keys(object)) {
      // Map keys are run-time data that no shape has seen, so they are checked on every write.
      if (key == kProto || !utf8::is_valid(key.begin(), key.end())) return Result::NoPlainForm;
      const Result result =
          member(first, key, [&] { return value(*detail.element, detail.find(map, key)); });
      if (result == Result::NoPlainForm) return result;
    }
    text += '}';
    return Result::Written;
  }

  // An element left out would be a hole in the page's array: no plain form.
  template <class Element>
  Result list(std::size_t count, Element&& element) {
    text += '[';
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      // One empty optional or one NaN among the elements therefore refuses the whole list, and
      // with it the value around it.
      if (element(i) != Result::Written) return Result::NoPlainForm;
    }
    text += ']';
    return Result::Written;
  }

  Result vector(const reflection::VectorTypeInfo& detail, const void* object) {
    // std::vector<bool> packs its elements as bits, so there is no bool whose address could be
    // handed to value().
    if (detail.element == &reflection::typeInfo<bool>()) {
      const auto& bits = as<std::vector<bool>>(object);
      return list(bits.size(), [&](std::size_t i) { return boolean(bits[i]); });
    }
    void* vector = const_cast<void*>(object);  // elementAt takes a mutable address; read only
    return list(detail.size(object),
                [&](std::size_t i) { return value(*detail.element, detail.elementAt(vector, i)); });
  }
};

// Declared ahead because fieldShape and shape call each other.
bool shape(const TypeInfo& type, std::string& out);

// One field's [name, shape] appended to `out` (after a comma unless it is the first of
// `names`, the names so far); false when the name cannot stand in the page's object.
bool fieldShape(const reflection::FieldInfo& field, std::set<std::string>& names,
                std::string& out) {
  const std::string& name = field.name;
  // The insertion comes last, so only a usable name is recorded. It fails on a repeat, such as a
  // field named like one in a base, which would otherwise give the page's object the same key
  // twice.
  if (name == kProto || !utf8::is_valid(name.begin(), name.end()) || !names.insert(name).second)
    return false;
  // The name is already in the set, so the first field sees a size of 1 and gets no comma.
  out += names.size() > 1 ? ",[" : "[";
  Writer quoted;
  // The result needs no test: the name was found to be valid UTF-8 above.
  quoted.value(reflection::typeInfo<std::string>(), &name);
  out += quoted.text + ",";
  const bool described = shape(*field.type, out);
  out += ']';
  return described;
}

// The shape of `type` appended to `out`; false when it has none. No type holds itself (the
// reflection layer refuses one), so the walk ends.
bool shape(const TypeInfo& type, std::string& out) {
  // Wraps an element's shape under a one-letter key: an optional vector of 32-bit ints becomes
  // {"o":{"a":"i"}}.
  const auto nested = [&](const char* key, const TypeInfo& element) {
    out += std::string("{\"") + key + "\":";
    const bool described = shape(element, out);
    out += '}';
    return described;
  };
  switch (type.kind) {
    case TypeKind::Primitive: {
      const char letter = primitiveShape(type);
      out += std::string("\"") + letter + "\"";
      // For an unsupported type the text just added is meaningless; the false result makes
      // pageShape drop it.
      return letter != 0;
    }
    case TypeKind::Enum:
      out += "\"s\"";
      return true;
    case TypeKind::Optional:
      return nested("o", *type.detailAs<reflection::OptionalTypeInfo>().element);
    case TypeKind::Vector:
      return nested("a", *type.detailAs<reflection::VectorTypeInfo>().element);
    case TypeKind::Set:
      // Same key as a vector, because the writer puts a set out as an array.
      return nested("a", *type.detailAs<reflection::SetTypeInfo>().element);
    case TypeKind::StringMap:
      return nested("m", *type.detailAs<reflection::MapTypeInfo>().element);
    case TypeKind::Struct: {
      // Names are collected per struct, so a nested struct may reuse an outer name. An int32 `id`
      // and an optional string `name` give {"f":[["id","i"],["name",{"o":"s"}]]}.
      std::set<std::string> names;
      bool described = true;
      out += "{\"f\":[";
      forEachField(type.detailAs<reflection::StructTypeInfo>(), [&](const auto& field) {
        // Once one field fails, the short circuit keeps later ones from being described.
        described = described && fieldShape(field, names, out);
      });
      out += "]}";
      return described;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> pageJson(const TypeInfo& type, const void* object) {
  Writer writer;
  // An empty optional at the top is Absent and gives no text either.
  if (writer.value(type, object) != Writer::Result::Written) return std::nullopt;
  return std::move(writer.text);
}

std::optional<std::string> pageShape(const TypeInfo& type) {
  // Only a struct has a shape at the top level; other kinds appear only inside one.
  if (type.kind != TypeKind::Struct) return std::nullopt;
  std::string out;
  if (!shape(type, out)) return std::nullopt;
  return out;
}

}  // namespace ui

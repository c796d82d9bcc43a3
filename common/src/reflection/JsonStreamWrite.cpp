#include "common/src/reflection/JsonStreamWrite.h"

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "common/src/reflection/EnumTypeInfo.h"
#include "common/src/reflection/StructInfo.h"
#include "common/src/reflection/TypeDetails.h"

// Writing: the layout of Json::StyledStreamWriter, walked over the descriptions with the same
// rules as toJson. The state (indentation, whether the line is already indented, the texts of a
// one-line array's elements) mirrors that writer's, so every branch below matches one of its.
namespace reflection {
namespace {

// An array is written on one line when it has fewer elements than a third of this, none of them
// is a non-empty object or array, and "[ a, b ]" is shorter than this.
constexpr std::size_t kRightMargin = 74;
// Text is handed to the stream in blocks of about this size.
constexpr std::size_t kBlockSize = std::size_t{1} << 16;

using FormatFn = std::string (*)(const void* object);

// Numbers go through the overloads a Json::Value of the type toJson makes is written with.
template <class T, class As>
std::string formatAs(const void* object) {
  return Json::valueToString(static_cast<As>(*static_cast<const T*>(object)));
}

// A string exactly as the writer quotes a string value; the public quoting function stops at
// the first NUL byte, so a string holding one goes through the writer itself.
std::string quoted(const std::string& text) {
  if (text.find('\0') == std::string::npos)
    return Json::valueToQuotedString(text.c_str());
  std::ostringstream written;
  Json::StyledStreamWriter("  ").write(written, Json::Value(text));
  std::string result = std::move(written).str();
  result.pop_back();  // the newline after the root value
  return result;
}

std::string formatString(const void* object) {
  return quoted(*static_cast<const std::string*>(object));
}

// The text of a value of a primitive type, or null for a type toJson writes as null.
FormatFn formatterOf(const TypeInfo& type) {
  struct Entry {
    const TypeInfo* type;
    FormatFn format;
  };
  static const std::array<Entry, 13> kFormats = {{
      {&typeInfo<std::string>(), &formatString},
      {&typeInfo<bool>(), &formatAs<bool, bool>},
      {&typeInfo<std::int32_t>(), &formatAs<std::int32_t, Json::LargestInt>},
      {&typeInfo<std::uint32_t>(), &formatAs<std::uint32_t, Json::LargestUInt>},
      {&typeInfo<std::int64_t>(), &formatAs<std::int64_t, Json::LargestInt>},
      {&typeInfo<std::uint64_t>(), &formatAs<std::uint64_t, Json::LargestUInt>},
      {&typeInfo<double>(), &formatAs<double, double>},
      {&typeInfo<float>(), &formatAs<float, double>},
      {&typeInfo<char>(), &formatAs<char, Json::LargestInt>},
      {&typeInfo<signed char>(), &formatAs<signed char, Json::LargestInt>},
      {&typeInfo<unsigned char>(), &formatAs<unsigned char, Json::LargestInt>},
      {&typeInfo<std::int16_t>(), &formatAs<std::int16_t, Json::LargestInt>},
      {&typeInfo<std::uint16_t>(), &formatAs<std::uint16_t, Json::LargestInt>},
  }};
  for (const Entry& entry : kFormats) {
    if (entry.type == &type)
      return entry.format;
  }
  return nullptr;
}

const void* memberAt(const void* object, const FieldInfo& field) {
  return static_cast<const char*>(object) + field.offset;
}

// Whether toJson would give null: an empty optional, a map without a non-null entry, a value of
// a type that is not described.
bool writesNull(const TypeInfo& type, const void* object) {
  switch (type.kind) {
    case TypeKind::Primitive:
      return formatterOf(type) == nullptr;
    case TypeKind::Optional: {
      const auto& detail = type.detailAs<OptionalTypeInfo>();
      return !detail.hasValue(object) ||
             writesNull(*detail.element, detail.value(const_cast<void*>(object)));
    }
    case TypeKind::StringMap: {
      const auto& detail = type.detailAs<MapTypeInfo>();
      void* map = const_cast<void*>(object);  // find takes a mutable address; read only here
      for (const std::string& key : detail.keys(object)) {
        if (!writesNull(*detail.element, detail.find(map, key)))
          return false;
      }
      return true;
    }
    case TypeKind::Enum:
    case TypeKind::Struct:
    case TypeKind::Vector:
    case TypeKind::Set:
      return false;
  }
  return true;
}

// The field whose value the struct's object holds under `key`: the last one visited that is not
// null, or null when every field under the key is.
const FieldInfo* presentField(const JsonObjectKey& key, const void* object) {
  for (const FieldInfo* field : key.fields) {
    if (!writesNull(*field->type, memberAt(object, *field)))
      return field;
  }
  return nullptr;
}

// Whether the value is an object or array with at least one member or element.
bool isFilledContainer(const TypeInfo& type, const void* object) {
  switch (type.kind) {
    case TypeKind::Optional: {
      const auto& detail = type.detailAs<OptionalTypeInfo>();
      return detail.hasValue(object) &&
             isFilledContainer(*detail.element, detail.value(const_cast<void*>(object)));
    }
    case TypeKind::Struct:
      for (const JsonObjectKey& key : type.detailAs<StructTypeInfo>().fields->jsonObjectKeys()) {
        if (presentField(key, object) != nullptr)
          return true;
      }
      return false;
    case TypeKind::Vector:
      return type.detailAs<VectorTypeInfo>().size(object) > 0;
    case TypeKind::Set:
      return type.detailAs<SetTypeInfo>().size(object) > 0;
    case TypeKind::StringMap:
      return !writesNull(type, object);
    case TypeKind::Primitive:
    case TypeKind::Enum:
      return false;
  }
  return false;
}

class JsonTextWriter {
 public:
  // The buffer grows with the text up to a block: a small value (a model sent to the page many
  // times a second) takes no block-sized allocation.
  explicit JsonTextWriter(std::ostream& out) : out_(out) {}

  void writeDocument(const TypeInfo& type, const void* object) {
    indented_ = true;
    writeValue(type, object);
    finish();
  }

  // A struct with one more integer member, placed where a Json::Value object holds its keys and
  // taking the place of a field under the same key.
  void writeDocumentWithMember(const StructTypeInfo& detail, const void* object,
                               std::string_view key, std::int64_t value) {
    indented_ = true;
    const std::string keyText(key);
    const std::string quotedKey = Json::valueToQuotedString(keyText.c_str());
    bool opened = false;
    bool written = false;
    const auto writeMember = [&] {
      openMember(opened, quotedKey);
      pushValue(Json::valueToString(static_cast<Json::Int64>(value)));
      written = true;
    };
    for (const JsonObjectKey& objectKey : detail.fields->jsonObjectKeys()) {
      const std::string_view name = objectKey.fields.front()->name.c_str();
      if (!written && name >= keyText)
        writeMember();
      if (name == keyText)
        continue;
      writeField(opened, objectKey, object);
    }
    if (!written)
      writeMember();
    closeObject(opened, "{}");
    finish();
  }

  void writeValue(const TypeInfo& type, const void* object) {
    switch (type.kind) {
      case TypeKind::Primitive: {
        const FormatFn format = formatterOf(type);
        pushValue(format != nullptr ? format(object) : std::string("null"));
        return;
      }
      case TypeKind::Enum: {
        const std::string_view name = type.detailAs<EnumTypeInfo>().nameAt(object);
        pushValue(quoted(std::string(name)));
        return;
      }
      case TypeKind::Optional: {
        const auto& detail = type.detailAs<OptionalTypeInfo>();
        if (detail.hasValue(object))
          writeValue(*detail.element, detail.value(const_cast<void*>(object)));
        else
          pushValue("null");
        return;
      }
      case TypeKind::Struct:
        writeStruct(type.detailAs<StructTypeInfo>(), object);
        return;
      case TypeKind::Vector:
        writeVector(type.detailAs<VectorTypeInfo>(), object);
        return;
      case TypeKind::StringMap:
        writeMap(type.detailAs<MapTypeInfo>(), object);
        return;
      case TypeKind::Set:
        writeSet(type.detailAs<SetTypeInfo>(), object);
        return;
    }
  }

  // The elements of a vector (through its detail) or of a set (collected), each with its
  // address.
  struct AddressedElements {
    const TypeInfo& type;
    std::size_t count;
    const VectorTypeInfo* vectorDetail;  // null for a set
    const void* vector;
    const std::vector<const void*>* setElements;

    [[nodiscard]] std::size_t size() const { return count; }
    [[nodiscard]] const void* at(std::size_t index) const {
      // elementAt takes a mutable address; nothing is written through it here.
      return vectorDetail != nullptr ? vectorDetail->elementAt(const_cast<void*>(vector), index)
                                     : (*setElements)[index];
    }
    [[nodiscard]] bool isFilled(std::size_t index) const {
      return isFilledContainer(type, at(index));
    }
    void write(JsonTextWriter& writer, std::size_t index) const {
      writer.writeValue(type, at(index));
    }
  };

  // The bits of a std::vector<bool>, which have no addresses.
  struct BitElements {
    const std::vector<bool>& bits;

    [[nodiscard]] std::size_t size() const { return bits.size(); }
    [[nodiscard]] bool isFilled(std::size_t) const { return false; }
    void write(JsonTextWriter& writer, std::size_t index) const {
      writer.pushValue(Json::valueToString(static_cast<bool>(bits[index])));
    }
  };

 private:
  void writeStruct(const StructTypeInfo& detail, const void* object) {
    bool opened = false;
    for (const JsonObjectKey& key : detail.fields->jsonObjectKeys())
      writeField(opened, key, object);
    closeObject(opened, "{}");
  }

  void writeField(bool& opened, const JsonObjectKey& key, const void* object) {
    const FieldInfo* field = presentField(key, object);
    if (field == nullptr)
      return;
    openMember(opened, key.quotedKey);
    writeValue(*field->type, memberAt(object, *field));
  }

  void finish() {
    buffer_ += '\n';
    flush();
  }

  void writeMap(const MapTypeInfo& detail, const void* object) {
    bool opened = false;
    void* map = const_cast<void*>(object);  // find takes a mutable address; read only here
    for (const std::string& key : detail.keys(object)) {
      const void* entry = detail.find(map, key);
      if (writesNull(*detail.element, entry))
        continue;
      // Whole, NUL bytes included: cut at the first one, two keys could become one.
      openMember(opened, quoted(key));
      writeValue(*detail.element, entry);
    }
    closeObject(opened, "null");  // no entry left: toJson's map stays null
  }

  // Starts the next member of an object, opening the object at the first one.
  void openMember(bool& opened, const std::string& quotedKey) {
    if (opened) {
      append(",");
    } else {
      writeWithIndent("{");
      indent();
      opened = true;
    }
    writeWithIndent(quotedKey);
    append(" : ");
  }

  void closeObject(bool opened, const char* whenEmpty) {
    if (!opened) {
      pushValue(whenEmpty);
      return;
    }
    unindent();
    writeWithIndent("}");
  }

  void writeVector(const VectorTypeInfo& detail, const void* object) {
    if (detail.element == &typeInfo<bool>()) {
      writeArray(BitElements{*static_cast<const std::vector<bool>*>(object)});
      return;
    }
    writeArray(AddressedElements{*detail.element, detail.size(object), &detail, object, nullptr});
  }

  void writeSet(const SetTypeInfo& detail, const void* object) {
    const std::vector<const void*> elements = detail.elements(object);
    writeArray(AddressedElements{*detail.element, elements.size(), nullptr, nullptr, &elements});
  }

  template <class Elements>
  void writeArray(const Elements& elements) {
    const std::size_t size = elements.size();
    if (size == 0) {
      pushValue("[]");
      return;
    }
    if (!isMultilineArray(elements)) {
      append("[ ");
      for (std::size_t index = 0; index < size; ++index) {
        if (index > 0)
          append(", ");
        append(childValues_[index]);
      }
      append(" ]");
      return;
    }
    writeWithIndent("[");
    indent();
    // Element texts are kept when the line only turned out too long: no element is a filled
    // container then, so nothing below replaces them.
    const bool hasChildValues = !childValues_.empty();
    for (std::size_t index = 0; index < size; ++index) {
      if (hasChildValues) {
        writeWithIndent(childValues_[index]);
      } else {
        if (!indented_)
          writeIndent();
        indented_ = true;
        elements.write(*this, index);
        indented_ = false;
      }
      if (index + 1 < size)
        append(",");
    }
    unindent();
    writeWithIndent("]");
  }

  // Decides the layout of a non-empty array; when it may fit on one line, leaves the element
  // texts in childValues_.
  template <class Elements>
  bool isMultilineArray(const Elements& elements) {
    const std::size_t size = elements.size();
    bool isMultiLine = size * 3 >= kRightMargin;
    childValues_.clear();
    for (std::size_t index = 0; index < size && !isMultiLine; ++index)
      isMultiLine = elements.isFilled(index);
    if (isMultiLine)
      return true;
    childValues_.reserve(size);
    addChildValues_ = true;
    std::size_t lineLength = 4 + (size - 1) * 2;  // "[ " + ", " between + " ]"
    for (std::size_t index = 0; index < size; ++index) {
      elements.write(*this, index);
      lineLength += childValues_[index].size();
    }
    addChildValues_ = false;
    return lineLength >= kRightMargin;
  }

  void pushValue(std::string text) {
    if (addChildValues_)
      childValues_.push_back(std::move(text));
    else
      append(text);
  }

  void writeIndent() {
    append("\n");
    append(indentString_);
  }

  void writeWithIndent(std::string_view text) {
    if (!indented_)
      writeIndent();
    append(text);
    indented_ = false;
  }

  void indent() { indentString_ += "  "; }
  void unindent() { indentString_.resize(indentString_.size() - 2); }

  void append(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kBlockSize)
      flush();
  }

  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

  std::ostream& out_;
  std::string buffer_;
  std::string indentString_;
  // Whether the line has just been started at the current indentation.
  bool indented_ = true;
  // While set, values go to childValues_ instead of the text.
  bool addChildValues_ = false;
  std::vector<std::string> childValues_;
};

}  // namespace

void writeJson(std::ostream& out, const TypeInfo& type, const void* object) {
  JsonTextWriter(out).writeDocument(type, object);
}

void writeJsonWithMember(std::ostream& out, const TypeInfo& structType, const void* object,
                         std::string_view key, std::int64_t value) {
  JsonTextWriter(out).writeDocumentWithMember(structType.detailAs<StructTypeInfo>(), object, key,
                                              value);
}

}  // namespace reflection

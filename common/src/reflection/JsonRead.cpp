#include "common/src/reflection/JsonConversion.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <json/reader.h>
#include <utf8.h>

#include "common/src/reflection/EnumTypeInfo.h"
#include "common/src/reflection/JsonReadErrors.h"
#include "common/src/reflection/StructInfo.h"
#include "common/src/reflection/TypeDetails.h"

// Reading: fromJson over the descriptions, parseJson and fromJsonText.
namespace reflection {
namespace {

// 2^63 and 2^64 as doubles: the first reals outside the 64-bit ranges.
constexpr double kTwoToThe63 = 9223372036854775808.0;
constexpr double kTwoToThe64 = 18446744073709551616.0;

std::string_view stringOf(const Json::Value& value) {
  const char* begin = nullptr;
  const char* end = nullptr;
  value.getString(&begin, &end);
  return begin == nullptr ? std::string_view() : std::string_view(begin, end - begin);
}

// The parser passes invalid UTF-8 through (and makes some of an unpaired "\udc00" escape),
// which no writer can write back as it is: such a byte sequence is read as U+FFFD, so what is
// read is what a written file reads back as, and a saved file never holds an escape ("\ud800")
// that the parser refuses.
std::string validUtf8(std::string_view text) {
  if (utf8::is_valid(text.begin(), text.end()))
    return std::string(text);
  std::string replaced;
  replaced.reserve(text.size());
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(replaced));
  return replaced;
}

// A JSON number as a signed 64-bit integer, a real truncated toward zero. False when it is not a
// number (`notNumber` set) or lies outside the signed 64-bit range.
bool toInt64(const Json::Value& value, std::int64_t& result, bool& notNumber) {
  notNumber = false;
  switch (value.type()) {
    case Json::intValue:
      result = value.asInt64();
      return true;
    case Json::uintValue:
      if (value.asUInt64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
      result = static_cast<std::int64_t>(value.asUInt64());
      return true;
    case Json::realValue: {
      const double truncated = std::trunc(value.asDouble());
      if (!(truncated >= -kTwoToThe63 && truncated < kTwoToThe63))
        return false;
      result = static_cast<std::int64_t>(truncated);
      return true;
    }
    default:
      notNumber = true;
      return false;
  }
}

// The same for unsigned targets: any negative number is out of range, even -0.5 (but -0.0 is 0).
bool toUInt64(const Json::Value& value, std::uint64_t& result, bool& notNumber) {
  notNumber = false;
  switch (value.type()) {
    case Json::intValue:
      if (value.asInt64() < 0)
        return false;
      result = static_cast<std::uint64_t>(value.asInt64());
      return true;
    case Json::uintValue:
      result = value.asUInt64();
      return true;
    case Json::realValue: {
      const double number = value.asDouble();
      if (!(number >= 0.0))
        return false;
      const double truncated = std::trunc(number);
      if (!(truncated < kTwoToThe64))
        return false;
      result = static_cast<std::uint64_t>(truncated);
      return true;
    }
    default:
      notNumber = true;
      return false;
  }
}

// Each reader of a scalar answers whether it stored the value; a rejected one is recorded.
bool reject(JsonPathNode& node, const char* message) {
  node.error(message);
  return false;
}

template <class T>
bool readSigned(void* object, const Json::Value& value, JsonPathNode& node) {
  std::int64_t number = 0;
  bool notNumber = false;
  if (!toInt64(value, number, notNumber))
    return reject(node, notNumber ? jsonReadError::expectedInteger : jsonReadError::valueOutOfRange);
  if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max())
    return reject(node, jsonReadError::valueOutOfRange);
  *static_cast<T*>(object) = static_cast<T>(number);
  return true;
}

template <class T>
bool readUnsigned(void* object, const Json::Value& value, JsonPathNode& node) {
  std::uint64_t number = 0;
  bool notNumber = false;
  if (!toUInt64(value, number, notNumber))
    return reject(node, notNumber ? jsonReadError::expectedUnsigned : jsonReadError::valueOutOfRange);
  if (number > std::numeric_limits<T>::max())
    return reject(node, jsonReadError::valueOutOfRange);
  *static_cast<T*>(object) = static_cast<T>(number);
  return true;
}

bool isNumber(const Json::Value& value) {
  const auto type = value.type();
  return type == Json::intValue || type == Json::uintValue || type == Json::realValue;
}

// The parser turns a number beyond double's range into an infinity, which no reader accepts back
// once written; a finite real beyond the target's range has no value there at all.
template <class T>
bool readReal(void* object, const Json::Value& value, JsonPathNode& node, const char* expected) {
  if (!isNumber(value))
    return reject(node, expected);
  const double number = value.asDouble();
  if (!(std::fabs(number) <= static_cast<double>(std::numeric_limits<T>::max())))
    return reject(node, jsonReadError::valueOutOfRange);
  *static_cast<T*>(object) = static_cast<T>(number);
  return true;
}

bool readPrimitive(const TypeInfo& type, void* object, const Json::Value& value,
                   JsonPathNode& node) {
  if (describes<std::string>(type)) {
    if (!value.isString())
      return reject(node, jsonReadError::expectedString);
    *static_cast<std::string*>(object) = validUtf8(stringOf(value));
    return true;
  }
  if (describes<bool>(type)) {
    if (!value.isBool())
      return reject(node, jsonReadError::expectedBoolean);
    *static_cast<bool*>(object) = value.asBool();
    return true;
  }
  if (describes<std::int32_t>(type))
    return readSigned<std::int32_t>(object, value, node);
  if (describes<std::uint32_t>(type))
    return readUnsigned<std::uint32_t>(object, value, node);
  if (describes<std::int64_t>(type))
    return readSigned<std::int64_t>(object, value, node);
  if (describes<std::uint64_t>(type))
    return readUnsigned<std::uint64_t>(object, value, node);
  if (describes<double>(type))
    return readReal<double>(object, value, node, jsonReadError::expectedDouble);
  if (describes<float>(type))
    return readReal<float>(object, value, node, jsonReadError::expectedFloat);
  if (describes<char>(type))
    return readSigned<char>(object, value, node);
  if (describes<signed char>(type))
    return readSigned<signed char>(object, value, node);
  if (describes<unsigned char>(type))
    return readUnsigned<unsigned char>(object, value, node);
  if (describes<std::int16_t>(type))
    return readSigned<std::int16_t>(object, value, node);
  if (describes<std::uint16_t>(type))
    return readUnsigned<std::uint16_t>(object, value, node);
  return true;  // any other primitive reads nothing
}

bool readEnum(const EnumTypeInfo& names, void* object, const Json::Value& value,
              JsonPathNode& node) {
  if (!value.isString())
    return reject(node, jsonReadError::expectedEnumName);
  if (!names.valueOf(object, stringOf(value)))
    return reject(node, jsonReadError::invalidEnumValue);
  return true;
}

// How often each field was read without error in one object, to report fields given twice.
class FieldCounts {
 public:
  void count(const std::string& name) {
    for (std::size_t i = 0; i < used_; ++i) {
      if (entryAt(i).name == &name || *entryAt(i).name == name) {
        ++entryAt(i).count;
        return;
      }
    }
    if (used_ < inline_.size())
      inline_[used_] = {&name, 1};
    else
      overflow_.push_back({&name, 1});
    ++used_;
  }

  void reportRepeated(JsonPathNode& node) {
    for (std::size_t i = 0; i < used_; ++i) {
      if (entryAt(i).count > 1) {
        const std::string* name = entryAt(i).name;
        JsonPathNode field([name] { return "." + *name; }, node);
        field.error(jsonReadError::multipleValues);
      }
    }
  }

 private:
  struct Entry {
    const std::string* name = nullptr;
    int count = 0;
  };
  Entry& entryAt(std::size_t i) {
    return i < inline_.size() ? inline_[i] : overflow_[i - inline_.size()];
  }

  std::array<Entry, 32> inline_;
  std::vector<Entry> overflow_;
  std::size_t used_ = 0;
};

std::string indexSegment(std::size_t index) {
  return "[" + std::to_string(index) + "]";
}

void readStruct(const StructTypeInfo& detail, void* object, Json::Value& value,
                JsonPathNode& node) {
  const StructInfo& table = *detail.fields;
  for (const auto& hook : table.preReadHooks)
    hook(value);
  if (value.isString() && table.acceptsString) {
    table.fromString(detail.asReflectedStruct(object), validUtf8(stringOf(value)));
    return;
  }
  if (!value.isObject()) {
    node.error(jsonReadError::expectedObject);
    return;
  }
  FieldCounts counts;
  for (auto member = value.begin(); member != value.end(); ++member) {
    const char* keyEnd = nullptr;
    const char* keyBegin = member.memberName(&keyEnd);
    const std::string_view key(keyBegin, static_cast<std::size_t>(keyEnd - keyBegin));
    JsonPathNode memberNode([key] { return "." + std::string(key); }, node);
    if (key.empty()) {
      memberNode.error(jsonReadError::invalidComponentEntryKey);
      continue;
    }
    const FieldInfo* field = table.findField(key);
    if (field == nullptr) {
      memberNode.error(jsonReadError::unknownKey);
      continue;
    }
    fromJson(*field->type, static_cast<char*>(object) + field->offset, *member, memberNode);
    if (memberNode.errorSetInUse().empty())
      counts.count(field->name);
  }
  counts.reportRepeated(node);
}

void readBits(std::vector<bool>& bits, Json::Value& value, JsonPathNode& scope) {
  if (bits.size() != value.size())
    bits.resize(value.size());
  std::size_t index = 0;
  for (auto element = value.begin(); element != value.end(); ++element, ++index) {
    JsonPathNode elementNode([index] { return indexSegment(index); }, scope);
    // A bit whose element fails to read keeps its previous value.
    bool bit = bits[index];
    fromJson(typeInfo<bool>(), &bit, *element, elementNode);
    bits[index] = bit;
  }
}

// Null reads as an empty list, as it does for a map.
void readVector(const VectorTypeInfo& detail, void* object, Json::Value& value,
                JsonPathNode& node) {
  if (value.isNull()) {
    detail.resize(object, 0);
    return;
  }
  if (!value.isArray()) {
    node.error(jsonReadError::expectedArray);
    return;
  }
  JsonErrorScope scope(node);
  if (detail.element == &typeInfo<bool>()) {
    readBits(*static_cast<std::vector<bool>*>(object), value, scope);
  } else {
    if (detail.size(object) != value.size())
      detail.resize(object, value.size());
    std::size_t index = 0;
    for (auto element = value.begin(); element != value.end(); ++element, ++index) {
      JsonPathNode elementNode([index] { return indexSegment(index); }, scope);
      fromJson(*detail.element, detail.elementAt(object, index), *element, elementNode);
    }
  }
  if (scope.hasErrors())
    scope.merge();
}

// Null reads as an empty map: that is how an empty map is written, inside a list too.
void readMap(const MapTypeInfo& detail, void* object, Json::Value& value, JsonPathNode& node) {
  if (value.isNull()) {
    detail.clear(object);
    return;
  }
  if (!value.isObject()) {
    node.error(jsonReadError::expectedObject);
    return;
  }
  JsonErrorScope scope(node);
  // Keys that differ only in invalid bytes are one key once repaired: the later ones are errors
  // rather than silently merged into the first.
  std::set<std::string> keysRead;
  for (auto member = value.begin(); member != value.end(); ++member) {
    const char* keyEnd = nullptr;
    const char* keyBegin = member.memberName(&keyEnd);
    const std::string key =
        validUtf8(std::string_view(keyBegin, static_cast<std::size_t>(keyEnd - keyBegin)));
    JsonPathNode entryNode([&key] { return "[" + key + "]"; }, scope);
    if (!keysRead.insert(key).second) {
      entryNode.error(jsonReadError::keyRepeatedAfterRepair);
      continue;
    }
    // Entries whose keys the JSON does not name stay in the map.
    detail.insertDefault(object, key);
    fromJson(*detail.element, detail.find(object, key), *member, entryNode);
  }
  if (scope.hasErrors())
    scope.merge();
}

// Raw storage for one scratch value of a described type.
class ScratchValue {
 public:
  explicit ScratchValue(const TypeInfo& type)
      : type_(type), place_(::operator new(type.size, std::align_val_t(type.alignment))) {
    try {
      type_.construct(place_);
    } catch (...) {
      ::operator delete(place_, std::align_val_t(type_.alignment));
      throw;
    }
  }
  ~ScratchValue() {
    type_.destroy(place_);
    ::operator delete(place_, std::align_val_t(type_.alignment));
  }
  ScratchValue(const ScratchValue&) = delete;
  ScratchValue& operator=(const ScratchValue&) = delete;

  [[nodiscard]] void* place() const { return place_; }

 private:
  const TypeInfo& type_;
  void* place_;
};

void readSet(const SetTypeInfo& detail, void* object, Json::Value& value, JsonPathNode& node) {
  if (!value.isArray()) {
    node.error(jsonReadError::expectedArray);
    return;
  }
  JsonErrorScope scope(node);
  detail.clear(object);
  std::size_t index = 0;
  for (auto element = value.begin(); element != value.end(); ++element, ++index) {
    const ScratchValue scratch(*detail.element);
    JsonPathNode elementNode([index] { return indexSegment(index); }, scope);
    fromJson(*detail.element, scratch.place(), *element, elementNode);
    detail.insert(object, scratch.place());
  }
  if (scope.hasErrors())
    scope.merge();
}

void readOptional(const OptionalTypeInfo& detail, void* object, Json::Value& value,
                  JsonPathNode& node) {
  if (value.isNull()) {
    detail.reset(object);
    return;
  }
  // An empty optional is read as its type's default; when the value itself is rejected
  // (reported as usual) it is empty again, as it was before the read.
  const bool wasEmpty = !detail.hasValue(object);
  if (wasEmpty)
    detail.emplace(object);
  JsonErrorScope scope(node);
  fromJson(*detail.element, detail.value(object), value, scope);
  if (!scope.hasErrors())
    return;
  bool rejected = false;
  for (const auto& [path, message] : scope.errorSetInUse())
    rejected = rejected || path == scope.path();
  scope.merge();
  if (wasEmpty && rejected)
    detail.reset(object);
}

}  // namespace

void fromJson(const TypeInfo& type, void* object, Json::Value& value, JsonPathNode& node) {
  switch (type.kind) {
    case TypeKind::Primitive:
      readPrimitive(type, object, value, node);
      return;
    case TypeKind::Enum:
      readEnum(type.detailAs<EnumTypeInfo>(), object, value, node);
      return;
    case TypeKind::Optional:
      readOptional(type.detailAs<OptionalTypeInfo>(), object, value, node);
      return;
    case TypeKind::Struct:
      readStruct(type.detailAs<StructTypeInfo>(), object, value, node);
      return;
    case TypeKind::Vector:
      readVector(type.detailAs<VectorTypeInfo>(), object, value, node);
      return;
    case TypeKind::StringMap:
      readMap(type.detailAs<MapTypeInfo>(), object, value, node);
      return;
    case TypeKind::Set:
      readSet(type.detailAs<SetTypeInfo>(), object, value, node);
      return;
  }
}

Json::Value parseJson(const char* text, std::size_t length, JsonPathNode& root) {
  // One reader per thread, made once: making one (its settings) costs more than parsing a short
  // document, and a reader starts afresh with each parse.
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["rejectDupKeys"] = true;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  Json::Value result;
  std::string message;
  try {
    if (!reader->parse(text, text + length, &result, &message))
      root.error(std::move(message));
  } catch (const Json::Exception& failure) {
    // The library throws instead of failing for some input, such as nesting deeper than its
    // stack limit; that is bad input like any other.
    root.error(failure.what());
  }
  return result;
}

void fromJsonText(const TypeInfo& type, void* object, const char* text, std::size_t length,
                  JsonPathNode& root) {
  Json::Value value = parseJson(text, length, root);
  fromJson(type, object, value, root);
}

}  // namespace reflection


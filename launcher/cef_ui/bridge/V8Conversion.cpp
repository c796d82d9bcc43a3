/*
 * Walks a reflected C++ value and the page's JavaScript value side by side and writes the
 * differences. writeV8 picks a writer by the kind of type; the struct, map, vector and set writers
 * first secure an object or array in the target, then call back with one member target per field,
 * entry or element, until primitives and enum names end the recursion. A new container is set into
 * its target before it is filled, so the members are written through a handle to the object
 * already in place.
 */
#include "launcher/cef_ui/bridge/V8Conversion.h"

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

// A property of an object (Key std::string) or an element of an array (Key std::size_t). Refers
// to its holder and key, which outlive it: a target lives for one member's write.
template <class Key>
class MemberTarget : public V8Target {
 public:
  // Both arguments are kept by reference, so neither may be a temporary.
  MemberTarget(const JsValue& holder, const Key& key) : holder_(holder), key_(key) {}
  JsValue get() const override { return holder_.value(key_); }
  void set(const JsValue& value) override { holder_.set(key_, value); }
  void remove() override { holder_.remove(key_); }

 private:
  const JsValue& holder_;
  const Key& key_;
};
using PropertyTarget = MemberTarget<std::string>;
using ElementTarget = MemberTarget<std::size_t>;

// Writes unless the target already holds an equal value of the same kind.
template <class Test, class Make>
void writeIfDifferent(V8Target& target, Test&& equal, Make&& make) {
  // The make step runs only after a mismatch, so an unchanged value costs one read and creates no
  // engine value.
  if (equal(target.get())) return;
  target.set(make());
}

// The kind is tested along with the number: a held text "5" is replaced by 5. Smaller integer
// types arrive here already widened.
void writeInt(V8Target& target, JSCContext* context, std::int32_t value) {
  writeIfDifferent(
      target, [&](const JsValue& v) { return v.isInt() && v.intValue() == value; },
      [&] { return JsValue::number(context, value); });
}

// The comparison is that of C++ doubles: a held 0 stays when the value is -0, and NaN equals
// nothing, so it is written on every pass.
void writeNumber(V8Target& target, JSCContext* context, double value) {
  writeIfDifferent(
      target, [&](const JsValue& v) { return v.isDouble() && v.doubleValue() == value; },
      [&] { return JsValue::number(context, value); });
}

void writeString(V8Target& target, JSCContext* context, const std::string& value) {
  writeIfDifferent(
      target, [&](const JsValue& v) { return v.isString() && v.stringValue() == value; },
      [&] { return JsValue::string(context, value); });
}

void writeBool(V8Target& target, JSCContext* context, bool value) {
  writeIfDifferent(
      target, [&](const JsValue& v) { return v.isBool() && v.boolValue() == value; },
      [&] { return JsValue::boolean(context, value); });
}

// The cast is unchecked: the caller must have matched the type description first.
template <class T>
const T& as(const void* object) {
  return *static_cast<const T*>(object);
}

void writePrimitive(V8Target& target, JSCContext* context, const void* object,
                    const TypeInfo& type) {
  if (describes<bool>(type)) return writeBool(target, context, as<bool>(object));
  if (describes<std::string>(type)) return writeString(target, context, as<std::string>(object));
  if (describes<char>(type)) return writeInt(target, context, as<char>(object));
  if (describes<signed char>(type)) return writeInt(target, context, as<signed char>(object));
  if (describes<unsigned char>(type)) return writeInt(target, context, as<unsigned char>(object));
  if (describes<std::int16_t>(type)) return writeInt(target, context, as<std::int16_t>(object));
  if (describes<std::uint16_t>(type)) return writeInt(target, context, as<std::uint16_t>(object));
  if (describes<std::int32_t>(type)) return writeInt(target, context, as<std::int32_t>(object));
  // Unsigned 32-bit values need their own test, since the upper half of their range does not fit
  // writeInt: 4000000000 would turn into -294967296.
  if (describes<std::uint32_t>(type)) {
    const std::uint32_t value = as<std::uint32_t>(object);
    return writeIfDifferent(
        target, [&](const JsValue& v) { return v.isUInt() && v.uintValue() == value; },
        [&] { return JsValue::number(context, value); });
  }
  // The comparison comes after the rounding, so two different integers that round to the same
  // double count as equal and cause no write.
  if (describes<std::int64_t>(type))
    return writeNumber(target, context, static_cast<double>(as<std::int64_t>(object)));
  if (describes<std::uint64_t>(type))
    return writeNumber(target, context, static_cast<double>(as<std::uint64_t>(object)));
  if (describes<float>(type)) return writeNumber(target, context, as<float>(object));
  if (describes<double>(type)) return writeNumber(target, context, as<double>(object));
  // Any other primitive has no page form: the target stays as it is.
}

// Deletes every property of `object` not named in `visited`.
void deleteUnvisited(const JsValue& object, const std::set<std::string>& visited) {
  for (const std::string& key : object.keys()) {
    if (!visited.count(key)) object.remove(key);
  }
}

void writeStruct(V8Target& target, JSCContext* context, const void* object,
                 const reflection::StructTypeInfo& detail) {
  const JsValue obj = ensureV8Object(target, context);
  std::set<std::string> visited;
  // The struct's own table comes first, then each base's. All offsets are added to the address of
  // the whole object, so those in a base's table must count from there as well.
  for (const reflection::StructInfo* table = detail.fields; table; table = table->base) {
    for (const reflection::FieldInfo& field : table->fields) {
      // The name is recorded even if the field is an empty optional; its property has been removed
      // by then, and the final sweep needs no special case.
      visited.insert(field.name);
      PropertyTarget property(obj, field.name);
      writeV8(property, context, static_cast<const char*>(object) + field.offset, *field.type);
    }
  }
  deleteUnvisited(obj, visited);
}

void writeMap(V8Target& target, JSCContext* context, const void* object,
              const reflection::MapTypeInfo& detail) {
  const JsValue obj = ensureV8Object(target, context);
  std::set<std::string> visited;
  void* map = const_cast<void*>(object);  // find takes a mutable address; read only here
  for (const std::string& key : detail.keys(object)) {
    visited.insert(key);
    // Removing the key first makes the nested write find nothing to reuse and puts the entry
    // behind the existing ones. With {a, b} in place and a map of b and c, b is removed and added
    // again, c is added, and the sweep deletes a, which leaves b, c.
    obj.remove(key);
    PropertyTarget property(obj, key);
    writeV8(property, context, detail.find(map, key), *detail.element);
  }
  deleteUnvisited(obj, visited);
}

// The array to fill with `count` elements: the one in place when its length is right.
JsValue arrayOfLength(V8Target& target, JSCContext* context, std::size_t count) {
  JsValue arr = ensureV8Array(target, context, count);
  // Only an array that was already in place can fail this test. With 3 elements held and 5 needed,
  // a new array of 5 takes its place and is filled from the start.
  if (arr.arrayLength() != count) {
    arr = JsValue::array(context, count);
    target.set(arr);
  }
  return arr;
}

void writeVector(V8Target& target, JSCContext* context, const void* object,
                 const reflection::VectorTypeInfo& detail) {
  // std::vector<bool> packs its elements as bits, so there is no bool whose address could be
  // passed on; the bits are read by value instead. The test compares addresses and so relies on
  // one TypeInfo object per type.
  if (detail.element == &reflection::typeInfo<bool>()) {
    const auto& bits = as<std::vector<bool>>(object);
    const JsValue arr = arrayOfLength(target, context, bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) {
      ElementTarget element(arr, i);
      writeBool(element, context, bits[i]);
    }
    return;
  }
  const std::size_t count = detail.size(object);
  const JsValue arr = arrayOfLength(target, context, count);
  void* vector = const_cast<void*>(object);  // elementAt takes a mutable address; read only
  for (std::size_t i = 0; i < count; ++i) {
    ElementTarget element(arr, i);
    writeV8(element, context, detail.elementAt(vector, i), *detail.element);
  }
}

// A set becomes an array matched by position, not by element: going from {a, c} to {a, b} rewrites
// index 1 alone, while a change in size replaces the array.
void writeSet(V8Target& target, JSCContext* context, const void* object,
              const reflection::SetTypeInfo& detail) {
  const std::vector<const void*> elements = detail.elements(object);
  const JsValue arr = arrayOfLength(target, context, elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    ElementTarget element(arr, i);
    writeV8(element, context, elements[i], *detail.element);
  }
}

}  // namespace

JsValue ensureV8Object(V8Target& target, JSCContext* context) {
  JsValue held = target.get();
  // Returning the held object keeps its identity, so references the page has to it stay valid.
  if (held.isObject()) return held;
  JsValue created = JsValue::object(context);
  target.set(created);
  return created;
}

JsValue ensureV8Array(V8Target& target, JSCContext* context, std::size_t length) {
  JsValue held = target.get();
  // The length is not compared here; arrayOfLength does that for its callers.
  if (held.isArray()) return held;
  JsValue created = JsValue::array(context, length);
  target.set(created);
  return created;
}

void writeV8(V8Target& target, JSCContext* context, const void* object, const TypeInfo& type) {
  switch (type.kind) {
    case reflection::TypeKind::Primitive:
      return writePrimitive(target, context, object, type);
    case reflection::TypeKind::Enum:
      return writeString(target, context,
                         std::string(type.detailAs<reflection::EnumTypeInfo>().nameAt(object)));
    case reflection::TypeKind::Optional: {
      const auto& detail = type.detailAs<reflection::OptionalTypeInfo>();
      // Removal comes first in both cases: an empty optional then leaves no old value behind, and
      // a present one is built anew instead of merged. On a RootTarget it has no effect, so there
      // a held object is reused.
      target.remove();
      if (detail.hasValue(object))
        writeV8(target, context, detail.value(const_cast<void*>(object)), *detail.element);
      return;
    }
    case reflection::TypeKind::Struct:
      return writeStruct(target, context, object, type.detailAs<reflection::StructTypeInfo>());
    case reflection::TypeKind::Vector:
      return writeVector(target, context, object, type.detailAs<reflection::VectorTypeInfo>());
    case reflection::TypeKind::StringMap:
      return writeMap(target, context, object, type.detailAs<reflection::MapTypeInfo>());
    case reflection::TypeKind::Set:
      return writeSet(target, context, object, type.detailAs<reflection::SetTypeInfo>());
  }
}

}  // namespace ui

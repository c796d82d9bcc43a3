#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/src/reflection/TypeInfo.h"

// The detail records that a TypeInfo of a composite kind points at. One record per described
// type, created when the type is registered and kept until exit; the operations are stateless
// functions over untyped addresses that never check what they are given.
namespace reflection {

struct ReflectedStruct;
struct StructInfo;

// std::optional<T>.
struct OptionalTypeInfo {
  using HasValueFn = bool (*)(const void* optional);
  using ValueFn = void* (*)(void* optional);
  using ResetFn = void (*)(void* optional);
  using EmplaceFn = void (*)(void* optional);

  OptionalTypeInfo(const TypeInfo& elementType, HasValueFn hasValueFn, ValueFn valueFn,
                   ResetFn resetFn, EmplaceFn emplaceFn)
      : hasValue(hasValueFn), value(valueFn), reset(resetFn), emplace(emplaceFn),
        element(&elementType) {}

  HasValueFn hasValue;
  // Address of the contained value; meaningful only while one is held.
  ValueFn value;
  // Makes the optional empty.
  ResetFn reset;
  // Replaces any held value with a default-constructed one.
  EmplaceFn emplace;
  const TypeInfo* element;
};

// A struct derived from ReflectedStruct.
struct StructTypeInfo {
  // The struct's field table (structInfo<S>()).
  const StructInfo* fields;
  // The unqualified type name, for example "Skin".
  const std::string& (*name)();
  // The struct at an address as its ReflectedStruct base (for the string reader).
  ReflectedStruct& (*asReflectedStruct)(void* object);
};

// std::vector<T>. For std::vector<bool> the element is bool's TypeInfo and elementAt has no
// meaning (the bits have no address): readers recognise the element type and work on the bits.
struct VectorTypeInfo {
  const TypeInfo* element;
  std::uint32_t elementSize;
  std::size_t (*size)(const void* vector);
  // No bounds check: the index is below size().
  void* (*elementAt)(void* vector, std::size_t index);
  // Appends one default element and returns its index (the count before the call).
  std::size_t (*append)(void* vector);
  // Shrinks (destroying the tail) or grows (default elements) to `count`.
  void (*resize)(void* vector, std::size_t count);
};

// std::map<std::string, T>, keys in ascending byte order.
struct MapTypeInfo {
  const TypeInfo* element;
  std::uint32_t elementSize;
  // The value stored under `key`, which must be present.
  void* (*find)(void* map, const std::string& key);
  // Adds `key` with a default value when absent; a present key keeps its value.
  void (*insertDefault)(void* map, const std::string& key);
  // Removes `key` when present.
  void (*erase)(void* map, const std::string& key);
  std::vector<std::string> (*keys)(const void* map);
  // Removes every entry.
  void (*clear)(void* map);
};

// std::set<T>.
struct SetTypeInfo {
  const TypeInfo* element;
  std::uint32_t elementSize;
  std::size_t (*size)(const void* set);
  // The addresses of the elements in set order.
  std::vector<const void*> (*elements)(const void* set);
  void (*clear)(void* set);
  // Inserts a copy of the element at `element` unless an equal one is present.
  void (*insert)(void* set, const void* element);
};

}  // namespace reflection

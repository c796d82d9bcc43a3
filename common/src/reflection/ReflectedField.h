#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "common/src/reflection/ReflectedStruct.h"
#include "common/src/reflection/Registration.h"
#include "common/src/reflection/StructInfo.h"
#include "common/src/reflection/TypeInfo.h"

// Declaring a reflected struct (README.md has a worked example):
//
//   struct Resolution : reflection::ReflectedStruct {
//     QUILL_REFLECTED_STRUCT(Resolution);
//     uint32_t width = 854;
//     QUILL_FIELD(width);
//     uint32_t height = 480;
//     QUILL_FIELD(height);
//   };
//
// QUILL_REFLECTED_STRUCT(Self) or QUILL_REFLECTED_STRUCT(Self, ReflectedBase) comes first in the
// struct body. QUILL_FIELD(member) follows its member at once; the JSON key is the member's name.
// QUILL_FIELD(member, "key") gives another key; a further argument is a function
// `void(reflection::FieldInfo&)` that may set the field's alternative name.
//
// Each macro declares an empty member ([[no_unique_address]]: the struct's size and layout do not
// change) whose construction runs a once-only step in every constructor of the struct, copy and
// move constructors included: the first construction of the struct registers the struct type,
// links its base table, and appends each field to the table in member order; every later
// construction tests one atomic flag per field. Concurrent first constructions on several
// threads produce one complete table in member order.
//
// Mistakes that would lose data are refused. The typed conversions and the field types accept
// only a struct that carries its own declaration, and a named base must be a reflected base
// (compile errors). A struct that derives from a reflected struct without naming it, or whose
// reflected base is not at the start of the object, stops the program with a message naming the
// struct at its first construction, in every build.
#define QUILL_REFLECTED_STRUCT(Self, ...)                                                   \
  using ReflectedSelf = Self;                                                               \
  [[no_unique_address]] ::reflection::detail::StructRegistration<Self __VA_OPT__(, )       \
                                                                     __VA_ARGS__>           \
      quillReflectedStruct_{this}

#define QUILL_FIELD(member, ...)                                                            \
  [[no_unique_address]] ::reflection::detail::FieldRegistration<&ReflectedSelf::member>      \
      member##QuillField_{this, #member __VA_OPT__(, ) __VA_ARGS__}

namespace reflection {

// Adjusts a field's record right after it is added (for example its alternative name).
using FieldOptions = void (*)(FieldInfo& field);

namespace detail {

template <auto Member>
struct MemberTraits;
template <class O, class T, T O::*Member>
struct MemberTraits<Member> {
  using Owner = O;
  using Type = T;
};

template <class T>
const TypeInfo& storageTypeInfo() {
  if constexpr (std::is_enum_v<T>)
    return typeInfo<std::underlying_type_t<T>>();
  else
    return typeInfo<T>();
}

// The once-only registration of one member. The mutex and the flag belong to the member (they
// are those of registerOnce<FieldRegistration<Member>>), so whichever constructor runs first
// registers it.
template <auto Member>
class FieldRegistration {
  using Owner = typename MemberTraits<Member>::Owner;
  using Type = typename MemberTraits<Member>::Type;

 public:
  // The key is the member's name.
  template <std::size_t N>
  FieldRegistration(Owner* owner, const char (&memberName)[N]) {
    registerOnce<FieldRegistration>([&] { registerField(owner, memberName, N - 1, nullptr); });
  }
  template <std::size_t N, std::size_t K>
  FieldRegistration(Owner* owner, const char (&)[N], const char (&key)[K],
                    FieldOptions options = nullptr) {
    registerOnce<FieldRegistration>([&] { registerField(owner, key, K - 1, options); });
  }
  // A copied or moved object has a source, whose construction registered the member already.
  FieldRegistration(const FieldRegistration&) { passRegistered<FieldRegistration>(); }
  FieldRegistration(FieldRegistration&&) noexcept { passRegistered<FieldRegistration>(); }
  FieldRegistration& operator=(const FieldRegistration&) = default;
  FieldRegistration& operator=(FieldRegistration&&) = default;
  friend bool operator==(const FieldRegistration&, const FieldRegistration&) = default;

 private:
  static void registerField(Owner* owner, const char* key, std::size_t keyLength,
                            FieldOptions options) {
    static_assert(ReflectedStructType<Owner>, "QUILL_FIELD belongs in a reflected struct");
    registerStruct<Owner>();
    StructInfo& table = structInfo<Owner>();
    // From the object under construction: offsetof is not defined for every model struct.
    const auto offset = static_cast<std::size_t>(
        reinterpret_cast<const char*>(std::addressof(owner->*Member)) -
        reinterpret_cast<const char*>(owner));
    FieldInfo& field =
        table.addField(key, keyLength, &typeInfo<Type>(), &storageTypeInfo<Type>(), offset);
    if (options != nullptr)
      options(field);
    table.indexField(field);
    registerType<Type>();
  }
};

// The once-only registration of a struct type and the link to its reflected base's table; runs
// after the base's constructor and before the struct's own fields.
template <class Self, class Base = void>
class StructRegistration {
 public:
  explicit StructRegistration(Self* self) {
    registerOnce<StructRegistration>([self] {
      checkDeclaration(self);
      registerAndLink();
    });
    const auto begin = reinterpret_cast<std::uintptr_t>(self);
    builtStructs.push({this, begin, begin + sizeof(Self), reflectedPart(self)});
  }
  // A copied or moved object has a source, whose construction registered the struct already.
  StructRegistration(const StructRegistration&) { passRegistered<StructRegistration>(); }
  StructRegistration(StructRegistration&&) noexcept { passRegistered<StructRegistration>(); }
  ~StructRegistration() { builtStructs.remove(this); }
  StructRegistration& operator=(const StructRegistration&) = default;
  StructRegistration& operator=(StructRegistration&&) = default;
  friend bool operator==(const StructRegistration&, const StructRegistration&) = default;

 private:
  static void checkDeclaration(Self* self) {
    const auto begin = reinterpret_cast<std::uintptr_t>(self);
    if constexpr (std::is_void_v<Base>) {
      // Whatever was built inside this object before its first member is a base or part of
      // one; a reflected base shares this object's ReflectedStruct part, a reflected member of
      // a plain base does not. Left unnamed, a reflected base's fields would be neither written
      // nor read, and the next save of a state file would drop them.
      if (builtStructs.sharesPartInside(begin, begin + sizeof(Self), reflectedPart(self)))
        failDeclaration(structName<Self>(),
                        "derives from a reflected struct that QUILL_REFLECTED_STRUCT does not "
                        "name: write QUILL_REFLECTED_STRUCT(Self, Base)");
    } else if (reinterpret_cast<std::uintptr_t>(static_cast<Base*>(self)) != begin) {
      // The base's fields are addressed from the derived object: it must sit at its start.
      failDeclaration(structName<Self>(),
                      "does not hold its reflected base at its start: list that base first");
    }
  }

  static const void* reflectedPart(Self* self) {
    return static_cast<const ReflectedStruct*>(self);
  }

  static void registerAndLink() {
    static_assert(ReflectedStructType<Self>, "a reflected struct derives from ReflectedStruct");
    registerStruct<Self>();
    if constexpr (!std::is_void_v<Base>) {
      static_assert(std::is_base_of_v<Base, Self> && ReflectedStructType<Base>,
                    "the base named in QUILL_REFLECTED_STRUCT is a reflected base of the struct");
      // A struct with virtual functions over a base without them keeps its virtual table
      // pointer first, so the base, whose offsets the table holds, would not be at the start.
      static_assert(std::is_polymorphic_v<Base> || !std::is_polymorphic_v<Self>,
                    "a reflected struct with virtual functions needs a reflected base with them");
      StructInfo::setBase(structInfo<Self>(), structInfo<Base>());
    }
  }
};

}  // namespace detail
}  // namespace reflection

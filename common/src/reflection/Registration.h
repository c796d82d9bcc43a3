#pragma once

#include <cassert>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/src/reflection/EnumTypeInfo.h"
#include "common/src/reflection/ReflectedStruct.h"
#include "common/src/reflection/StructInfo.h"
#include "common/src/reflection/TypeDetails.h"
#include "common/src/reflection/TypeInfo.h"

// The registrars: each fills the TypeInfo of one type once per process, on whichever thread
// first asks. Every registered type has one plain mutex and one pending flag; the first call
// takes the mutex, clears the flag and fills the description, every later call only locks,
// tests and unlocks. A registrar never holds its own lock while calling another registrar. The
// once-only steps of struct and field members (ReflectedField.h) use the same state, keyed by
// their own types, and do call registrars under it: locks are always taken member first, then
// type, so no lock is ever taken twice and no type may contain itself.
namespace reflection {

template <class T>
concept ReflectedStructType = std::is_base_of_v<ReflectedStruct, T>;

namespace detail {

template <class X>
struct RegistrationState {
  static std::mutex& mutex() {
    static std::mutex registrationMutex;
    return registrationMutex;
  }
  static inline bool pending = true;  // Guarded by mutex().
};

template <class X, class Fill>
void registerOnce(Fill&& fill) {
  std::lock_guard<std::mutex> lock(RegistrationState<X>::mutex());
  if (!RegistrationState<X>::pending)
    return;
  RegistrationState<X>::pending = false;
  fill();
}

// Only locks, tests and unlocks X's registration state: X must be registered already (a copied
// object's source registered it).
template <class X>
void passRegistered() {
  std::lock_guard<std::mutex> lock(RegistrationState<X>::mutex());
  assert(!RegistrationState<X>::pending);
}

template <class T>
void constructValue(void* place) {
  ::new (place) T();
}
template <class T>
void destroyValue(void* place) {
  static_cast<T*>(place)->~T();
}
template <class T>
void copyValue(void* target, const void* source) {
  *static_cast<T*>(target) = *static_cast<const T*>(source);
}
template <class T>
void moveValue(void* target, void* source) {
  *static_cast<T*>(target) = std::move(*static_cast<T*>(source));
}

template <class T>
void fillDescription(TypeKind kind, const void* detail) {
  typeInfo<T>().init(&constructValue<T>, &destroyValue<T>, &copyValue<T>, &moveValue<T>, kind,
                     detail, sizeof(T), alignof(T));
}

// The unqualified name of a type from its run-time name, demangled where the compiler mangles:
// every "struct " removed, then everything up to the last ':' cut off.
[[nodiscard]] std::string unqualifiedTypeName(const char* runtimeName);

template <class S>
const std::string& structName() {
  static const std::string name = unqualifiedTypeName(typeid(S).name());
  return name;
}

template <class S>
ReflectedStruct& asReflectedStruct(void* object) {
  return *static_cast<S*>(object);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsSet : std::false_type {};
template <class T>
struct IsSet<std::set<T>> : std::true_type {};

}  // namespace detail

template <class T>
void registerPrimitive() {
  detail::registerOnce<T>([] { detail::fillDescription<T>(TypeKind::Primitive, nullptr); });
}

template <ReflectedEnum E>
void registerEnum() {
  registerPrimitive<std::underlying_type_t<E>>();
  detail::registerOnce<E>([] {
    static const std::unique_ptr<const detail::EnumTypeInfoImpl<E>> names(
        new detail::EnumTypeInfoImpl<E>());
    detail::fillDescription<E>(TypeKind::Enum, static_cast<const EnumTypeInfo*>(names.get()));
  });
}

// A struct that may stand as a JSON string declares
//   static void fromString(S& target, const std::string& text);
// and registerStruct<S> installs it as the table's string reader.
template <ReflectedStructType S>
void registerStruct() {
  detail::registerOnce<S>([] {
    static const StructTypeInfo structDetail{&structInfo<S>(), &detail::structName<S>,
                                             &detail::asReflectedStruct<S>};
    // Exactly S's own reader: one inherited from a base would fill only the base's part.
    if constexpr (requires { static_cast<void (*)(S&, const std::string&)>(&S::fromString); }) {
      StructInfo& table = structInfo<S>();
      if (!table.acceptsString) {
        table.fromString = [](ReflectedStruct& target, const std::string& text) {
          S::fromString(static_cast<S&>(target), text);
        };
        table.acceptsString = true;
      }
    }
    detail::fillDescription<S>(TypeKind::Struct, &structDetail);
  });
}

template <class T>
void registerOptional() {
  using Optional = std::optional<T>;
  detail::registerOnce<Optional>([] {
    static const OptionalTypeInfo optionalDetail(
        typeInfo<T>(),
        [](const void* optional) { return static_cast<const Optional*>(optional)->has_value(); },
        [](void* optional) -> void* {
          // The address of the value inside, held or not: std::optional keeps it in place.
          return std::addressof(**static_cast<Optional*>(optional));
        },
        [](void* optional) { static_cast<Optional*>(optional)->reset(); },
        [](void* optional) { static_cast<Optional*>(optional)->emplace(); });
    detail::fillDescription<Optional>(TypeKind::Optional, &optionalDetail);
  });
}

template <class T>
void registerVector() {
  using Vector = std::vector<T>;
  detail::registerOnce<Vector>([] {
    static const VectorTypeInfo vectorDetail{
        &typeInfo<T>(),
        static_cast<std::uint32_t>(sizeof(T)),
        [](const void* vector) { return static_cast<const Vector*>(vector)->size(); },
        [](void* vector, std::size_t index) -> void* {
          if constexpr (std::is_same_v<T, bool>)
            return nullptr;  // bits have no address
          else
            return static_cast<Vector*>(vector)->data() + index;
        },
        [](void* vector) {
          auto& elements = *static_cast<Vector*>(vector);
          elements.emplace_back();
          return elements.size() - 1;
        },
        [](void* vector, std::size_t count) { static_cast<Vector*>(vector)->resize(count); }};
    detail::fillDescription<Vector>(TypeKind::Vector, &vectorDetail);
  });
}

template <class T>
void registerStringMap() {
  using Map = std::map<std::string, T>;
  detail::registerOnce<Map>([] {
    static const MapTypeInfo mapDetail{
        &typeInfo<T>(),
        static_cast<std::uint32_t>(sizeof(T)),
        [](void* map, const std::string& key) -> void* {
          return &static_cast<Map*>(map)->find(key)->second;
        },
        [](void* map, const std::string& key) { static_cast<Map*>(map)->try_emplace(key); },
        [](void* map, const std::string& key) { static_cast<Map*>(map)->erase(key); },
        [](const void* map) {
          std::vector<std::string> keys;
          keys.reserve(static_cast<const Map*>(map)->size());
          for (const auto& entry : *static_cast<const Map*>(map))
            keys.push_back(entry.first);
          return keys;
        }};
    detail::fillDescription<Map>(TypeKind::StringMap, &mapDetail);
  });
}

template <class T>
void registerSet() {
  using Set = std::set<T>;
  detail::registerOnce<Set>([] {
    static const SetTypeInfo setDetail{
        &typeInfo<T>(),
        static_cast<std::uint32_t>(sizeof(T)),
        [](const void* set) { return static_cast<const Set*>(set)->size(); },
        [](const void* set) {
          std::vector<const void*> elements;
          elements.reserve(static_cast<const Set*>(set)->size());
          for (const T& element : *static_cast<const Set*>(set))
            elements.push_back(&element);
          return elements;
        },
        [](void* set) { static_cast<Set*>(set)->clear(); },
        [](void* set, const void* element) {
          static_cast<Set*>(set)->insert(*static_cast<const T*>(element));
        }};
    detail::fillDescription<Set>(TypeKind::Set, &setDetail);
  });
}

template <class T>
void registerType();

// Fills the description of T, then that of std::optional<T>.
template <class T>
void ensureOptionalTypeInfo() {
  registerType<T>();
  registerOptional<T>();
}

// Makes T's description, and that of every type inside it, ready, innermost first. A reflected
// struct is registered and one default object of it is built and dropped, so that its own
// fields (and the types inside them) are registered too. Other types are primitives.
template <class T>
void registerType() {
  if constexpr (std::is_enum_v<T>) {
    registerEnum<T>();
  } else if constexpr (ReflectedStructType<T>) {
    registerStruct<T>();
    [[maybe_unused]] const T scratch{};
  } else if constexpr (detail::IsOptional<T>::value) {
    ensureOptionalTypeInfo<typename T::value_type>();
  } else if constexpr (detail::IsVector<T>::value) {
    registerType<typename T::value_type>();
    registerVector<typename T::value_type>();
  } else if constexpr (detail::IsStringMap<T>::value) {
    registerType<typename T::mapped_type>();
    registerStringMap<typename T::mapped_type>();
  } else if constexpr (detail::IsSet<T>::value) {
    registerType<typename T::value_type>();
    registerSet<typename T::value_type>();
  } else {
    registerPrimitive<T>();
  }
}

}  // namespace reflection

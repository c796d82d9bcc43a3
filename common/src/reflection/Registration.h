#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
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
// first asks. Every registered type has one plain mutex and one atomic "registered" flag; a call
// that finds the flag set returns at once, the first call takes the mutex, fills the description
// and then sets the flag, so whoever sees it set also sees the whole description. A registrar
// never holds its own lock while calling another registrar. The once-only steps of struct and
// field members (ReflectedField.h) use the same state, keyed by their own types, and do call
// registrars under it: locks are always taken member first, then type, so no lock is ever taken
// twice and no type may contain itself.
namespace reflection {

template <class T>
concept ReflectedStructType = std::is_base_of_v<ReflectedStruct, T>;

// A reflected struct that carries its own declaration (QUILL_REFLECTED_STRUCT(S) in S itself,
// not only in a base): the only kind the typed conversions accept, so that a struct without
// fields of its own, or a base reached through a reference, cannot be converted by mistake.
template <class S>
concept DeclaredReflectedStruct = ReflectedStructType<S> && requires {
  typename S::ReflectedSelf;
  requires std::is_same_v<typename S::ReflectedSelf, S>;
};

namespace detail {

// A type's run-time name, demangled where the compiler mangles.
[[nodiscard]] std::string demangledTypeName(const char* runtimeName);
// The unqualified name of a type from its run-time name, demangled: every "struct " removed,
// then everything up to the last ':' cut off.
[[nodiscard]] std::string unqualifiedTypeName(const char* runtimeName);

template <class X>
struct RegistrationState {
  static std::mutex& mutex() {
    static std::mutex registrationMutex;
    return registrationMutex;
  }
  static inline std::atomic<bool> registered{false};  // Set under mutex(), after the fill.
};

template <class X, class Fill>
void registerOnce(Fill&& fill) {
  if (RegistrationState<X>::registered.load(std::memory_order_acquire))
    return;
  std::lock_guard<std::mutex> lock(RegistrationState<X>::mutex());
  if (RegistrationState<X>::registered.load(std::memory_order_relaxed))
    return;
  fill();
  RegistrationState<X>::registered.store(true, std::memory_order_release);
}

// Stops the program with a message naming the type: a declaration mistake that the compiler
// cannot see, found the first time an object of the type is built.
[[noreturn]] void failDeclaration(const std::string& typeName, const char* problem);

// X must be registered already (a copied object's source registered it); only tests the flag.
template <class X>
void passRegistered() {
  if (!RegistrationState<X>::registered.load(std::memory_order_acquire))
    failDeclaration(demangledTypeName(typeid(X).name()),
                    "was copied before any object of it was constructed");
}

// The reflected struct objects built on this thread that still live, each lying inside the one
// below it: where each lies and where its ReflectedStruct part is. How a struct's first
// construction sees that one of its bases is reflected: a struct built inside it before its
// own first member shares its ReflectedStruct part only when it is a base (a reflected member
// of a plain base has a part of its own). An entry goes when its object is destroyed.
struct BuiltStruct {
  const void* registration = nullptr;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  const void* reflectedPart = nullptr;
};

class BuiltStructs {
 public:
  // Drops the entries that do not contain `built` (their objects are complete), then adds it;
  // when full, the outermost entry goes.
  void push(const BuiltStruct& built) {
    while (count_ > 0 && !(entries_[count_ - 1].begin <= built.begin &&
                           built.end <= entries_[count_ - 1].end))
      --count_;
    if (count_ == entries_.size()) {
      std::move(entries_.begin() + 1, entries_.end(), entries_.begin());
      --count_;
    }
    entries_[count_++] = built;
  }
  void remove(const void* registration) {
    const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(count_);
    count_ = static_cast<std::size_t>(
        std::remove_if(entries_.begin(), end,
                       [registration](const BuiltStruct& e) { return e.registration == registration; }) -
        entries_.begin());
  }
  // Whether an object inside [begin, end) has `reflectedPart` as its ReflectedStruct part.
  [[nodiscard]] bool sharesPartInside(std::uintptr_t begin, std::uintptr_t end,
                                      const void* reflectedPart) const {
    return std::any_of(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count_),
                       [&](const BuiltStruct& e) {
                         return begin <= e.begin && e.end <= end &&
                                e.reflectedPart == reflectedPart;
                       });
  }

 private:
  std::array<BuiltStruct, 16> entries_{};
  std::size_t count_ = 0;
};

inline thread_local BuiltStructs builtStructs;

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
  static_assert(DeclaredReflectedStruct<S>,
                "a reflected struct declares QUILL_REFLECTED_STRUCT(S) in its own body");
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
        },
        [](void* map) { static_cast<Map*>(map)->clear(); }};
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
    static_assert(DeclaredReflectedStruct<T>,
                  "a reflected struct declares QUILL_REFLECTED_STRUCT(S) in its own body");
    registerStruct<T>();
    // The scratch object is built while a field of an enclosing object may be registering:
    // what that object's construction has seen so far stays as it was.
    const detail::BuiltStructs enclosing = detail::builtStructs;
    { [[maybe_unused]] const T scratch{}; }
    detail::builtStructs = enclosing;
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

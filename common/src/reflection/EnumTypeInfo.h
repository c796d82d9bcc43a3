#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/src/reflection/TypeInfo.h"

namespace reflection {

// The name table of one reflected enum: the detail of the enum's TypeInfo (kind Enum). Enums
// travel through JSON and to the page by name. Everything here is read-only after first use and
// may be called from any thread at once.
class EnumTypeInfo {
 public:
  struct Entry {
    // The enumerator's name: its declared text up to the first blank or "=".
    std::string_view name;
    std::int64_t value = 0;
  };

  virtual ~EnumTypeInfo() = default;
  // The enum's own name without namespace, for example "DownloadState".
  [[nodiscard]] virtual const std::string& name() const = 0;
  // The TypeInfo of the storage type (int32_t for every enum declared with QUILL_ENUM).
  [[nodiscard]] virtual const TypeInfo& underlyingType() const = 0;
  // One entry per enumerator in declaration order; the same vector on every call.
  [[nodiscard]] virtual const std::vector<Entry>& names() const = 0;
  // The name of the first enumerator whose value equals `value` as the enum's storage type
  // (its low bits), or "INVALID".
  [[nodiscard]] virtual std::string_view nameOf(std::int64_t value) const = 0;
  // Finds the first enumerator whose name equals `name` ignoring ASCII letter case and stores
  // its value at `target` (the enum's storage). False, target unchanged, when none matches.
  virtual bool valueOf(void* target, std::string_view name) const = 0;

  // The name of the value stored at `object` (the enum's storage), read with the underlying
  // type and widened with its sign; an underlying type that is not an integer reads as 0.
  [[nodiscard]] std::string_view nameAt(const void* object) const;
};

// The name every value without an enumerator has.
inline constexpr std::string_view kInvalidEnumName = "INVALID";

// What QUILL_ENUM declares beside an enum: its name, the enumerator texts as written and their
// values, both in declaration order. Found by argument-dependent lookup of
// quillEnumDeclaration(E*), which QUILL_ENUM defines in the enum's namespace.
template <class E>
struct EnumDeclaration {
  std::string_view typeName;
  std::span<const char* const> texts;
  std::span<const E> values;
};

template <class E>
concept ReflectedEnum = std::is_enum_v<E> && requires(E* tag) {
  { quillEnumDeclaration(tag) } -> std::same_as<const EnumDeclaration<E>&>;
};

namespace detail {

// An enumerator's name: its text up to the first blank, the first "=" or the end.
[[nodiscard]] std::string_view enumNameOfText(const char* text);

// Equal ignoring ASCII letter case.
[[nodiscard]] bool enumNameMatches(std::string_view candidate, std::string_view name);

template <ReflectedEnum E>
[[nodiscard]] std::string_view nameOfStorage(std::underlying_type_t<E> storage) {
  const auto& declaration = quillEnumDeclaration(static_cast<E*>(nullptr));
  for (std::size_t i = 0; i < declaration.values.size(); ++i) {
    if (static_cast<std::underlying_type_t<E>>(declaration.values[i]) == storage)
      return enumNameOfText(declaration.texts[i]);
  }
  return kInvalidEnumName;
}

// The one name table of E; created by registerEnum<E> (Registration.h).
template <ReflectedEnum E>
class EnumTypeInfoImpl final : public EnumTypeInfo {
 public:
  using Storage = std::underlying_type_t<E>;

  const std::string& name() const override {
    static const std::string typeName(quillEnumDeclaration(static_cast<E*>(nullptr)).typeName);
    return typeName;
  }

  const TypeInfo& underlyingType() const override { return typeInfo<Storage>(); }

  const std::vector<Entry>& names() const override {
    static const std::vector<Entry> entries = [] {
      const auto& declaration = quillEnumDeclaration(static_cast<E*>(nullptr));
      std::vector<Entry> built;
      built.reserve(declaration.texts.size());
      for (std::size_t i = 0; i < declaration.texts.size(); ++i) {
        built.push_back({enumNameOfText(declaration.texts[i]),
                         static_cast<std::int64_t>(static_cast<Storage>(declaration.values[i]))});
      }
      return built;
    }();
    return entries;
  }

  std::string_view nameOf(std::int64_t value) const override {
    return nameOfStorage<E>(static_cast<Storage>(value));
  }

  bool valueOf(void* target, std::string_view wanted) const override {
    const auto& declaration = quillEnumDeclaration(static_cast<E*>(nullptr));
    for (std::size_t i = 0; i < declaration.texts.size(); ++i) {
      if (enumNameMatches(enumNameOfText(declaration.texts[i]), wanted)) {
        *static_cast<E*>(target) = declaration.values[i];
        return true;
      }
    }
    return false;
  }
};

}  // namespace detail

// E's enumerator values in declaration order: a pointer to the first of as many values as E has
// enumerators. Static data; any thread.
template <ReflectedEnum E>
[[nodiscard]] const E* enumValues() {
  return quillEnumDeclaration(static_cast<E*>(nullptr)).values.data();
}

// The name of `value`, without going through the TypeInfo; "INVALID" when no enumerator has it.
// For log text.
template <ReflectedEnum E>
[[nodiscard]] std::string_view enumName(E value) {
  return detail::nameOfStorage<E>(static_cast<std::underlying_type_t<E>>(value));
}

}  // namespace reflection

#pragma once

#include <cstdint>

#include "common/src/reflection/EnumTypeInfo.h"

// QUILL_ENUM(Name, enumerators...) declares `enum class Name : std::int32_t { enumerators... }`
// together with its name table (texts as written, values), at namespace scope:
//
//   namespace model {
//   QUILL_ENUM(ProductType, Lanyte, Uwp, LanyteAndUwp);
//   QUILL_ENUM(ProductState, Idle = 0, UpdateProductInfo = 1, InstallProduct = 3);
//   }
//
// An explicit value must be a constant expression that does not name another enumerator.
// Up to 256 enumerators.
#define QUILL_ENUM(Name, ...)                                                                  \
  enum class Name : std::int32_t { __VA_ARGS__ };                                              \
  [[maybe_unused]] inline const ::reflection::EnumDeclaration<Name>& quillEnumDeclaration(     \
      Name*) {                                                                                 \
    static constexpr const char* kTexts[] = {                                                  \
        QUILL_REFLECTION_FOR_EACH(QUILL_REFLECTION_ENUM_TEXT, Name, __VA_ARGS__)};             \
    static constexpr Name kValues[] = {                                                        \
        QUILL_REFLECTION_FOR_EACH(QUILL_REFLECTION_ENUM_VALUE, Name, __VA_ARGS__)};            \
    static constexpr ::reflection::EnumDeclaration<Name> kDeclaration{#Name, kTexts, kValues}; \
    return kDeclaration;                                                                       \
  }                                                                                            \
  static_assert(true, "")

namespace reflection::detail {

// Turns an enumerator text such as `Idle = 0` into the enumerator's value: the enumerator is
// converted first, and the assignment that follows it is swallowed.
template <class E>
struct EnumValueCapture {
  E value;
  constexpr explicit EnumValueCapture(E enumerator) : value(enumerator) {}
  template <class Any>
  constexpr const EnumValueCapture& operator=(const Any&) const {
    return *this;
  }
  constexpr operator E() const { return value; }
};

}  // namespace reflection::detail

#define QUILL_REFLECTION_ENUM_TEXT(Name, enumerator) #enumerator,
#define QUILL_REFLECTION_ENUM_VALUE(Name, enumerator) \
  static_cast<Name>((::reflection::detail::EnumValueCapture<Name>)Name::enumerator),

// QUILL_REFLECTION_FOR_EACH(macro, data, a, b, ...) expands to macro(data, a) macro(data, b) ...
#define QUILL_REFLECTION_PARENS ()
#define QUILL_REFLECTION_EXPAND(...)                                                          \
  QUILL_REFLECTION_EXPAND4(QUILL_REFLECTION_EXPAND4(QUILL_REFLECTION_EXPAND4(              \
      QUILL_REFLECTION_EXPAND4(__VA_ARGS__))))
#define QUILL_REFLECTION_EXPAND4(...)                                                         \
  QUILL_REFLECTION_EXPAND3(QUILL_REFLECTION_EXPAND3(QUILL_REFLECTION_EXPAND3(              \
      QUILL_REFLECTION_EXPAND3(__VA_ARGS__))))
#define QUILL_REFLECTION_EXPAND3(...)                                                         \
  QUILL_REFLECTION_EXPAND2(QUILL_REFLECTION_EXPAND2(QUILL_REFLECTION_EXPAND2(              \
      QUILL_REFLECTION_EXPAND2(__VA_ARGS__))))
#define QUILL_REFLECTION_EXPAND2(...)                                                         \
  QUILL_REFLECTION_EXPAND1(QUILL_REFLECTION_EXPAND1(QUILL_REFLECTION_EXPAND1(              \
      QUILL_REFLECTION_EXPAND1(__VA_ARGS__))))
#define QUILL_REFLECTION_EXPAND1(...) __VA_ARGS__
#define QUILL_REFLECTION_FOR_EACH(macro, data, ...) \
  __VA_OPT__(QUILL_REFLECTION_EXPAND(QUILL_REFLECTION_FOR_EACH_STEP(macro, data, __VA_ARGS__)))
#define QUILL_REFLECTION_FOR_EACH_STEP(macro, data, first, ...) \
  macro(data, first)                                            \
      __VA_OPT__(QUILL_REFLECTION_FOR_EACH_AGAIN QUILL_REFLECTION_PARENS(macro, data, __VA_ARGS__))
#define QUILL_REFLECTION_FOR_EACH_AGAIN() QUILL_REFLECTION_FOR_EACH_STEP

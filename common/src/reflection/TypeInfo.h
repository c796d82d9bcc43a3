#pragma once

#include <cstddef>
#include <cstdint>

namespace reflection {

// The shapes a described type can have. The numbers travel to other layers (the page mirror
// dispatches on them), so they never change.
enum class TypeKind : int {
  Primitive = 0,  // one of the primitive types, told apart by the address of its TypeInfo
  Enum = 1,       // detail: EnumTypeInfo
  Optional = 2,   // detail: OptionalTypeInfo
  Struct = 3,     // detail: StructTypeInfo
  Vector = 4,     // detail: VectorTypeInfo
  StringMap = 5,  // detail: MapTypeInfo (keys are std::string)
  Set = 6,        // detail: SetTypeInfo
};

// The run-time description of one type: how to make, copy and take apart a value that generic
// code (the JSON converter, the page mirror, the method runner) sees only as an address.
//
// There is exactly one TypeInfo per type and process, returned by typeInfo<T>(); its address is
// the type's identity. It starts blank (no operations, kind Primitive, no detail, size and
// alignment 0) and is filled once by the registrar of its kind (Registration.h). Filled
// descriptions are never changed again, so any thread may read them without a lock.
struct TypeInfo {
  using ConstructFn = void (*)(void* place);
  using DestroyFn = void (*)(void* place);
  using CopyFn = void (*)(void* target, const void* source);
  using MoveFn = void (*)(void* target, void* source);

  // Constructs the type's default value in raw storage at `place`.
  ConstructFn construct = nullptr;
  // Destroys the value at `place`; the storage stays.
  DestroyFn destroy = nullptr;
  // Copy-assigns `source` to `target`, both constructed values.
  CopyFn copy = nullptr;
  // Move-assigns `source` to `target`, both constructed values; `source` stays valid.
  MoveFn move = nullptr;
  TypeKind kind = TypeKind::Primitive;
  // The kind's detail record (see TypeDetails.h, EnumTypeInfo.h); null for primitives. Not
  // owned: detail records live until the process exits.
  const void* detail = nullptr;
  std::size_t size = 0;
  std::size_t alignment = 0;

  // Stores the four operations, the kind with its detail, the size and the alignment.
  void init(ConstructFn constructFn, DestroyFn destroyFn, CopyFn copyFn, MoveFn moveFn,
            TypeKind typeKind, const void* typeDetail, std::size_t typeSize,
            std::size_t typeAlignment);

  // The detail record of this kind, typed. The caller has checked `kind`.
  template <class Detail>
  [[nodiscard]] const Detail& detailAs() const {
    return *static_cast<const Detail*>(detail);
  }
};

// The one description of T. Created blank on first use; the registrars fill it. Any thread.
// typeInfo<void>() is never filled: it marks "no value" (a method without parameters or result).
template <class T>
[[nodiscard]] TypeInfo& typeInfo() {
  static TypeInfo info;
  return info;
}

// Whether `type` is the description of T: descriptions are told apart by their address alone.
template <class T>
[[nodiscard]] bool describes(const TypeInfo& type) {
  return &type == &typeInfo<T>();
}

}  // namespace reflection

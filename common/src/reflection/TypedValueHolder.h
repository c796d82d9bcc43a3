#pragma once

#include <cstddef>
#include <memory>

namespace reflection {
struct TypeInfo;
}

// Holds one default-constructed value of a type known only by its description: an owned, zeroed
// block of the type's size plus its alignment, with the value constructed at the first aligned
// address through the description's construct operation and destroyed through its destroy
// operation. Used by a controller method call for its parameter and its result.
// Not copyable; single thread (the one running the call).
class TypedValueHolder {
 public:
  // `type` is a filled description; type descriptions live for the whole process.
  explicit TypedValueHolder(const reflection::TypeInfo& type);
  ~TypedValueHolder();
  TypedValueHolder(const TypedValueHolder&) = delete;
  TypedValueHolder& operator=(const TypedValueHolder&) = delete;

  // Destroys the value held before and frees its block, then makes a new zeroed block and
  // constructs the value in it. When construction throws, the exception passes on and the
  // holder holds no value (object() is null).
  void allocate();

  [[nodiscard]] const reflection::TypeInfo& type() const { return *type_; }
  // The held value; null only if it could not be placed in the block.
  [[nodiscard]] void* object() const { return object_; }

 private:
  void destroyValue();

  const reflection::TypeInfo* type_;  // Not owned.
  std::unique_ptr<std::byte[]> storage_;
  void* object_ = nullptr;
};

/*
 * Keeps one value of a type known only at run time in a heap block, built and destroyed through
 * its TypeInfo, which must be filled beforehand.
 */
#include "common/src/reflection/TypedValueHolder.h"

#include <cstdint>
#include <memory>

#include "common/src/reflection/TypeInfo.h"

TypedValueHolder::TypedValueHolder(const reflection::TypeInfo& type) : type_(&type) {
  allocate();
}

TypedValueHolder::~TypedValueHolder() {
  destroyValue();
}

void TypedValueHolder::allocate() {
  destroyValue();
  // The extra bytes leave room to round the address up: size 24 at alignment 16 takes 40.
  const std::size_t blockSize = type_->size + type_->alignment;
  storage_ = std::make_unique<std::byte[]>(blockSize);  // value-initialised: zeroed
  void* aligned = storage_.get();
  std::size_t space = blockSize;
  void* place = std::align(type_->alignment, type_->size, aligned, space);
  if (place == nullptr)
    return;
  // Set only once the value exists: a construct that throws leaves nothing to destroy.
  type_->construct(place);
  object_ = place;
}

void TypedValueHolder::destroyValue() {
  if (object_ != nullptr)
    type_->destroy(object_);
  // Cleared so that a repeated call destroys nothing twice.
  object_ = nullptr;
  storage_.reset();
}

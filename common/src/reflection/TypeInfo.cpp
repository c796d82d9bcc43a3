/*
 * Fills a description by plain assignment, with no lock or once-check here: registerOnce supplies
 * both and publishes the result to other threads.
 */
#include "common/src/reflection/TypeInfo.h"

namespace reflection {

void TypeInfo::init(ConstructFn constructFn, DestroyFn destroyFn, CopyFn copyFn, MoveFn moveFn,
                    TypeKind typeKind, const void* typeDetail, std::size_t typeSize,
                    std::size_t typeAlignment) {
  construct = constructFn;
  destroy = destroyFn;
  copy = copyFn;
  move = moveFn;
  kind = typeKind;
  detail = typeDetail;
  size = typeSize;
  alignment = typeAlignment;
}

}  // namespace reflection

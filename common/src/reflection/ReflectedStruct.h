#pragma once

namespace reflection {

// The empty base of every struct that is read from or written to JSON. It has no members and no
// virtual operations; a struct's reflected members are declared with QUILL_REFLECTED_STRUCT and
// QUILL_FIELD (ReflectedField.h).
struct ReflectedStruct {};

}  // namespace reflection

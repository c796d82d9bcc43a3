#pragma once

#include <optional>
#include <string>

#include "common/src/reflection/TypeInfo.h"

namespace ui {

// A reflected value in its page form as one JSON text, so that the page gets a whole model
// through one parse in the engine instead of one engine call per field (each costs microseconds).
// The text holds exactly what the field-by-field conversion (V8Conversion.h) would make: struct
// fields in its order (each struct's own, then its bases'), empty optionals left out, enums as
// their names, every 64-bit integer and float as the double the page gets. Pure; any thread.

// The text of the value at `object`, described by `type`; none when a part of it has no plain
// JSON form: a number that is not finite, text that is not UTF-8, a map key "__proto__" (the
// engine's parse would make it an own property, the page's assignment sets the prototype), an
// empty optional inside a list (the conversion leaves a hole there), or a type the shape below
// refuses.
std::optional<std::string> pageJson(const reflection::TypeInfo& type, const void* object);

// The shape of a struct type, as JSON, for the page's merge script: "b" bool, "i" a 32-bit or
// smaller integer, "u" unsigned 32-bit, "d" any other number, "s" text or enum, {"o": S} an
// optional, {"f": [[name, S], ...]} a struct's fields in the conversion's order, {"a": S} a
// vector or set, {"m": S} a string-keyed map. None when the conversion's result has no such
// description: a primitive it does not write, a field name "__proto__" or one that a struct and
// its base both use. The type must be registered whole (reflection::registerType), or its field
// tables may still lack fields.
std::optional<std::string> pageShape(const reflection::TypeInfo& type);

}  // namespace ui

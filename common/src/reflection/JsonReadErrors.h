#pragma once

// Messages that the generic JSON reading records per field (reflection::JsonErrors). They are part
// of what the program shows and logs, so other code compares against these, never against copies.
namespace reflection::jsonReadError {

inline constexpr const char* expectedArray = "Expected array";
inline constexpr const char* expectedBoolean = "Expected boolean value";
inline constexpr const char* expectedDouble = "Expected double-precision floating-point number";
inline constexpr const char* expectedEnumName = "Expected enum name";
inline constexpr const char* expectedFloat = "Expected floating-point number";
inline constexpr const char* expectedInteger = "Expected integer";
inline constexpr const char* expectedObject = "Expected object";
inline constexpr const char* invalidComponentEntryKey =
    "Invalid component entry key, expected string";
inline constexpr const char* expectedString = "Expected string value";
inline constexpr const char* expectedUnsigned = "Expected non-negative integer";
// The summary of the pairs beyond the most a read keeps (JsonErrors.h).
inline constexpr const char* errorsNotKept = "Errors not kept";
inline constexpr const char* invalidEnumValue = "Invalid enum value";
inline constexpr const char* multipleValues = "Field has multiple values";
// A map key that, once its invalid UTF-8 is repaired, is the same as one read before.
inline constexpr const char* keyRepeatedAfterRepair = "Key repeats another after UTF-8 repair";
inline constexpr const char* unknownKey = "Unknown key";
inline constexpr const char* valueOutOfRange = "Value out of range";

}  // namespace reflection::jsonReadError

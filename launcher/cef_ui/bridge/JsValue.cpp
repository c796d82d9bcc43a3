/*
 * Wraps JavaScriptCore's reference-counted values in a C++ value type that owns one reference or
 * is empty. Values returned by the library as new references enter through `adopt`, borrowed ones
 * through `retain`, and the destructor gives the reference back. Reads on an empty or unsuitable
 * value yield a default, and property writes on one do nothing, so callers need not test first but
 * get no error either. `call` runs a function and moves a thrown exception out of the context into
 * a string.
 */
#include "launcher/cef_ui/bridge/JsValue.h"

#include <cmath>
#include <limits>

namespace ui {

// Takes over the caller's reference without adding one, so a borrowed pointer passed here would be
// released once too often.
JsValue JsValue::adopt(JSCValue* value) { return JsValue(value); }

// For borrowed pointers: adds a reference of its own and leaves the caller's alone.
JsValue JsValue::retain(JSCValue* value) {
  return JsValue(value ? static_cast<JSCValue*>(g_object_ref(value)) : nullptr);
}

// A copy shares the same JavaScript value, so a property set through one is seen through the
// other.
JsValue::JsValue(const JsValue& other)
    : value_(other.value_ ? static_cast<JSCValue*>(g_object_ref(other.value_)) : nullptr) {}

JsValue& JsValue::operator=(const JsValue& other) {
  // The new reference is taken in a temporary before move assignment releases the old one, so this
  // holds even when both sides wrap the same pointer.
  if (this != &other) *this = retain(other.value_);
  return *this;
}

JsValue::JsValue(JsValue&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }

JsValue& JsValue::operator=(JsValue&& other) noexcept {
  // Without this test a self-move would release the value and leave the object empty.
  if (this != &other) {
    if (value_) g_object_unref(value_);
    value_ = other.value_;
    other.value_ = nullptr;
  }
  return *this;
}

JsValue::~JsValue() {
  if (value_) g_object_unref(value_);
}

JsValue JsValue::undefined(JSCContext* context) { return adopt(jsc_value_new_undefined(context)); }
JsValue JsValue::null(JSCContext* context) { return adopt(jsc_value_new_null(context)); }
JsValue JsValue::boolean(JSCContext* context, bool value) {
  return adopt(jsc_value_new_boolean(context, value));
}
JsValue JsValue::number(JSCContext* context, double value) {
  return adopt(jsc_value_new_number(context, value));
}
// Passing the bytes with their length keeps embedded zero characters, which a C string would cut
// off.
JsValue JsValue::string(JSCContext* context, const std::string& utf8) {
  GBytes* bytes = g_bytes_new(utf8.data(), utf8.size());
  JsValue result = adopt(jsc_value_new_string_from_bytes(context, bytes));
  g_bytes_unref(bytes);
  return result;
}
JsValue JsValue::object(JSCContext* context) {
  return adopt(jsc_value_new_object(context, nullptr, nullptr));
}
// The array is created empty and then given its length, so its slots are holes until set: with
// length 3, `arrayLength` is 3 while `has(0)` is still false.
JsValue JsValue::array(JSCContext* context, std::size_t length) {
  JsValue result = adopt(jsc_value_new_array(context, G_TYPE_NONE));
  if (length > 0) result.set("length", number(context, static_cast<double>(length)));
  return result;
}

// The context is borrowed: no reference is added for the caller.
JSCContext* JsValue::context() const { return value_ ? jsc_value_get_context(value_) : nullptr; }

bool JsValue::isBool() const { return value_ && jsc_value_is_boolean(value_); }
bool JsValue::isDouble() const { return value_ && jsc_value_is_number(value_); }

// True when the number converts to int without loss: 3.0 passes and 3.5 does not. NaN fails the
// comparison with itself, infinities fail the range, and negative zero is refused because an int
// cannot keep its sign.
bool JsValue::isInt() const {
  if (!isDouble()) return false;
  const double d = jsc_value_to_double(value_);
  return d == std::trunc(d) && d >= std::numeric_limits<int>::min() &&
         d <= std::numeric_limits<int>::max() && !(d == 0 && std::signbit(d));
}

// 4294967295 still passes; 2147483648 passes here but not in `isInt`.
bool JsValue::isUInt() const {
  if (!isDouble()) return false;
  const double d = jsc_value_to_double(value_);
  return d == std::trunc(d) && d >= 0 && d <= std::numeric_limits<unsigned>::max() &&
         !(d == 0 && std::signbit(d));
}

bool JsValue::isString() const { return value_ && jsc_value_is_string(value_); }
bool JsValue::isObject() const { return value_ && jsc_value_is_object(value_); }
bool JsValue::isArray() const { return value_ && jsc_value_is_array(value_); }
bool JsValue::isFunction() const { return value_ && jsc_value_is_function(value_); }

// Follows JavaScript truthiness rather than requiring a boolean: a non-empty string or an object
// gives true.
bool JsValue::boolValue() const { return value_ && jsc_value_to_boolean(value_); }
// Does not round: 3.5 gives 0, as does any non-number, so `isInt` is needed to tell these from a
// real zero.
int JsValue::intValue() const { return isInt() ? static_cast<int>(doubleValue()) : 0; }
unsigned JsValue::uintValue() const {
  return isUInt() ? static_cast<unsigned>(doubleValue()) : 0;
}
// Converts as JavaScript does, so the string "12" gives 12 and undefined gives NaN; only an empty
// wrapper gives 0 without a conversion.
double JsValue::doubleValue() const { return value_ ? jsc_value_to_double(value_) : 0; }

std::string JsValue::stringValue() const {
  if (!value_) return {};
  GBytes* bytes = jsc_value_to_string_as_bytes(value_);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The data pointer may be null when the size is 0, and std::string must not be built from a null
  // pointer.
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

bool JsValue::has(const std::string& key) const {
  return isObject() && jsc_value_object_has_property(value_, key.c_str());
}
// A missing property gives a wrapper holding undefined, whereas a non-object gives an empty
// wrapper.
JsValue JsValue::value(const std::string& key) const {
  return isObject() ? adopt(jsc_value_object_get_property(value_, key.c_str())) : JsValue();
}
void JsValue::set(const std::string& key, const JsValue& v) const {
  if (isObject() && v) jsc_value_object_set_property(value_, key.c_str(), v.value_);
}
// Leaving out the writable flag makes the property read-only; being configurable, it can still be
// deleted or redefined.
void JsValue::setReadOnly(const std::string& key, const JsValue& v) const {
  if (isObject() && v) {
    jsc_value_object_define_property_data(
        value_, key.c_str(),
        static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE |
                                           JSC_VALUE_PROPERTY_ENUMERABLE),
        v.value_);
  }
}
void JsValue::remove(const std::string& key) const {
  if (isObject()) jsc_value_object_delete_property(value_, key.c_str());
}
// Array indices are property names in JavaScript, so index 2 is looked up as "2".
bool JsValue::has(std::size_t index) const { return has(std::to_string(index)); }
JsValue JsValue::value(std::size_t index) const {
  return isObject() ? adopt(jsc_value_object_get_property_at_index(value_, index)) : JsValue();
}
void JsValue::set(std::size_t index, const JsValue& v) const {
  if (isObject() && v) jsc_value_object_set_property_at_index(value_, index, v.value_);
}
void JsValue::remove(std::size_t index) const { remove(std::to_string(index)); }

std::vector<std::string> JsValue::keys() const {
  std::vector<std::string> names;
  if (!isObject()) return names;
  gchar** list = jsc_value_object_enumerate_properties(value_);
  // The library may return null when there are no properties, hence the extra test; g_strfreev
  // accepts null too.
  for (gchar** name = list; name && *name; ++name) names.emplace_back(*name);
  g_strfreev(list);
  return names;
}

// Reads `length` from any object, not just arrays; a non-object or a length that is no unsigned
// integer gives 0.
std::size_t JsValue::arrayLength() const {
  const JsValue length = value("length");
  return length.isUInt() ? length.uintValue() : 0;
}

// `exception` is written only when the function throws, so the caller should pass an empty string
// to tell the cases apart. A non-function returns an empty value and leaves it untouched.
JsValue JsValue::call(const std::vector<JsValue>& arguments, std::string* exception) const {
  if (!isFunction()) return {};
  std::vector<JSCValue*> raw;
  raw.reserve(arguments.size());
  // These pointers are borrowed; `arguments` keeps the values alive during the call.
  for (const JsValue& argument : arguments) raw.push_back(argument.value_);
  JSCContext* ctx = context();
  JsValue result = adopt(jsc_value_function_callv(value_, static_cast<guint>(raw.size()),
                                                  raw.empty() ? nullptr : raw.data()));
  // The exception stays in the context until cleared, and would otherwise be taken for one from a
  // later call. The message is copied first because it belongs to the exception.
  if (JSCException* thrown = jsc_context_get_exception(ctx)) {
    if (exception) *exception = jsc_exception_get_message(thrown);
    jsc_context_clear_exception(ctx);
  }
  return result;
}

}  // namespace ui

#pragma once

#include <jsc/jsc.h>

#include <string>
#include <vector>

namespace ui {

// A held reference to one JavaScript value of a page (JavaScriptCore), with the type tests,
// getters, creators and object operations the bridge uses. JavaScriptCore has one number type:
// "int" and "uint" are range tests on the number (an integral value in the 32-bit range, not
// -0), "double" is any number. Holding a value keeps it from the collector. Copies share the
// value. Renderer main thread only.
class JsValue {
 public:
  JsValue() = default;
  // Takes over one reference (the form the JavaScriptCore calls return).
  static JsValue adopt(JSCValue* value);
  // Adds a reference of its own.
  static JsValue retain(JSCValue* value);
  JsValue(const JsValue& other);
  JsValue& operator=(const JsValue& other);
  JsValue(JsValue&& other) noexcept;
  JsValue& operator=(JsValue&& other) noexcept;
  ~JsValue();

  static JsValue undefined(JSCContext* context);
  static JsValue null(JSCContext* context);
  static JsValue boolean(JSCContext* context, bool value);
  static JsValue number(JSCContext* context, double value);
  static JsValue string(JSCContext* context, const std::string& utf8);
  static JsValue object(JSCContext* context);
  // An array of `length` holes.
  static JsValue array(JSCContext* context, std::size_t length);

  explicit operator bool() const { return value_ != nullptr; }
  JSCValue* get() const { return value_; }
  JSCContext* context() const;
  bool isBool() const;
  bool isInt() const;
  bool isUInt() const;
  bool isDouble() const;
  bool isString() const;
  bool isObject() const;
  bool isArray() const;
  bool isFunction() const;

  bool boolValue() const;
  int intValue() const;
  unsigned uintValue() const;
  double doubleValue() const;
  std::string stringValue() const;

  bool has(const std::string& key) const;
  JsValue value(const std::string& key) const;
  void set(const std::string& key, const JsValue& v) const;
  // Defined not writable: the page cannot change it.
  void setReadOnly(const std::string& key, const JsValue& v) const;
  void remove(const std::string& key) const;
  bool has(std::size_t index) const;
  JsValue value(std::size_t index) const;
  void set(std::size_t index, const JsValue& v) const;
  void remove(std::size_t index) const;
  // Own enumerable property names.
  std::vector<std::string> keys() const;
  std::size_t arrayLength() const;

  // Calls the function without a receiver. An exception the call raises stays in the page:
  // it is taken off the context and its message returned in `exception` when asked for.
  JsValue call(const std::vector<JsValue>& arguments, std::string* exception = nullptr) const;

 private:
  explicit JsValue(JSCValue* value) : value_(value) {}
  JSCValue* value_ = nullptr;
};

}  // namespace ui

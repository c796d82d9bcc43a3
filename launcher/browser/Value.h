#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace browser {

class Value;
using ListValue = std::vector<Value>;
using DictionaryValue = std::map<std::string, Value>;
// Bytes that travel as they are (no text conversion); may be empty.
struct BinaryValue {
  std::vector<std::uint8_t> bytes;
  bool operator==(const BinaryValue&) const = default;
};

// One value of a process message's argument list: null, bool, 32-bit int, double, UTF-8
// string, binary, list or dictionary (string keys). A plain value type; copies are deep.
class Value {
 public:
  using Storage = std::variant<std::monostate, bool, int, double, std::string, BinaryValue,
                               ListValue, DictionaryValue>;

  Value() = default;
  Value(bool b) : v_(b) {}
  Value(int i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(BinaryValue b) : v_(std::move(b)) {}
  Value(ListValue l) : v_(std::move(l)) {}
  Value(DictionaryValue d) : v_(std::move(d)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(v_); }
  // The held value; a value of another type gives T's empty value.
  template <class T>
  T get() const {
    const T* held = std::get_if<T>(&v_);
    return held ? *held : T{};
  }
  const Storage& storage() const { return v_; }

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

}  // namespace browser

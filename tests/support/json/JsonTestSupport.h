#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

// JSON helpers of the tests: test text parsed with the library's plain reader, and values
// compared as JSON.
namespace json_test {

// Parses a test's own text, which must be valid: a parse failure fails the test.
inline Json::Value parsed(std::string_view text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string message;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &message))
      << text << ": " << message;
  return value;
}

// One-line text of a value, for comparisons: the library tells a signed from an unsigned
// integer of the same value apart, the text does not.
inline std::string canonical(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Equal as JSON: objects by keys, arrays in order, numbers by value whether the parser made
// them signed, unsigned or real (0 in a file equals a written 0u or 0.0).
inline bool sameJson(const Json::Value& a, const Json::Value& b) {
  if (a.isNumeric() && b.isNumeric() && !a.isBool() && !b.isBool()) {
    if (a.isIntegral() && b.isIntegral()) {
      if (a.isInt64() && b.isInt64()) return a.asInt64() == b.asInt64();
      return a.isUInt64() && b.isUInt64() && a.asUInt64() == b.asUInt64();
    }
    return a.asDouble() == b.asDouble();
  }
  if (a.type() != b.type()) return false;
  if (a.isArray()) {
    if (a.size() != b.size()) return false;
    for (Json::ArrayIndex i = 0; i < a.size(); ++i)
      if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (a.isObject()) {
    if (a.getMemberNames() != b.getMemberNames()) return false;
    for (const std::string& key : a.getMemberNames())
      if (!sameJson(a[key], b[key])) return false;
    return true;
  }
  return a == b;
}

inline ::testing::AssertionResult jsonEq(const Json::Value& actual, const Json::Value& expected) {
  if (sameJson(actual, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "written:\n"
                                       << actual.toStyledString() << "expected:\n"
                                       << expected.toStyledString();
}

}  // namespace json_test

#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

// Parses test JSON with the library's plain reader; a test's own text must be valid.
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

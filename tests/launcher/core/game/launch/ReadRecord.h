#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/src/reflection/JsonConversion.h"
#include "tests/support/json/JsonTestSupport.h"

// A record read from a test's JSON text, which must read without errors.
template <class Record>
Record readRecord(const std::string& json) {
  Record record;
  Json::Value value = json_test::parsed(json);
  reflection::JsonErrors errors([] { return std::string("test"); });
  reflection::fromJson(record, value, errors);
  EXPECT_FALSE(errors.hasErrors()) << json;
  return record;
}

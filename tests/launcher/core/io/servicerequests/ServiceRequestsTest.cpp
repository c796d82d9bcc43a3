#include "launcher/core/io/servicerequests/ServiceRequests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using io::servicerequests::compactJson;
using io::servicerequests::makeServiceRequest;
using varnok::net::NetRequest;

TEST(ServiceRequestsTest, ARequestHasTheTenSecondLimitAndMeasuresItsTime) {
  const auto request = makeServiceRequest("http://127.0.0.1:1/x", NetRequest::Method::Put);
  EXPECT_EQ(request->url, "http://127.0.0.1:1/x");
  EXPECT_EQ(request->method, NetRequest::Method::Put);
  EXPECT_EQ(request->timeoutMs, 10000);
  EXPECT_TRUE(request->measureTime);
  EXPECT_TRUE(request->headers.empty());
  EXPECT_TRUE(request->body.empty());
  // Tests shorten it, and put it back.
  const auto previous = io::servicerequests::setRequestTimeoutForTesting(std::chrono::milliseconds(5));
  EXPECT_EQ(previous, io::servicerequests::kRequestTimeout);
  EXPECT_EQ(makeServiceRequest("http://h/", NetRequest::Method::Get)->timeoutMs, 5);
  io::servicerequests::setRequestTimeoutForTesting(previous);
}

TEST(ServiceRequestsTest, CompactJsonIsOneLineSortedAndEscapedAsJsoncppEscapes) {
  struct Case {
    const char* name;
    Json::Value value;
    std::string text;
  };
  Json::Value sorted(Json::objectValue);
  sorted["b"] = 1;
  sorted["a"] = Json::Value(Json::arrayValue);
  sorted["a"].append("x");
  const std::vector<Case> cases = {
      {"keys sorted, no blanks", sorted, R"({"a":["x"],"b":1})"},
      {"quote, backslash, control bytes", Json::Value(std::string("q\"b\\c\n\t\x01", 8)),
       R"("q\"b\\c\n\t\u0001")"},
      {"a NUL byte inside", Json::Value(std::string("a\0b", 3)), R"("a\u0000b")"},
      {"non-ASCII as escapes", Json::Value("J\xC3\xBCrgen"), R"("J\u00fcrgen")"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(compactJson(test.value), test.text);
  }
  EXPECT_EQ(io::servicerequests::bodySize(std::string(26, 'x')), "26 bytes");
}

}  // namespace

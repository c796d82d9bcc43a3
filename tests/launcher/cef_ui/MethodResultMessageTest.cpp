/*
 * Checks the message built from a method's answer. Its four arguments are, in order, the call's
 * id, the success flag, the result as JSON text and an error dictionary.
 */
#include <gtest/gtest.h>

#include "launcher/cef_ui/MethodResultMessage.h"

namespace client {
namespace {

using browser::DictionaryValue;
using browser::Value;

TEST(MethodResultMessageTest, SuccessCarriesTheResultAndAnEmptyError) {
  MethodAnswer answer;
  answer.resultJson = R"({"value":true})";
  const auto message = buildMethodResult(12, answer);
  EXPECT_EQ(message.name, "MethodResult");
  EXPECT_EQ(message.args, (browser::ListValue{Value(12), Value(true), Value(R"({"value":true})"),
                                              Value(DictionaryValue{})}));
  // An answer with nothing set counts as a success, and its missing result is sent as an empty
  // string.
  EXPECT_EQ(buildMethodResult(3, MethodAnswer{}).arg(2), Value(""));
}

TEST(MethodResultMessageTest, FailureCarriesTheCodeByNameAndNoResult) {
  MethodAnswer answer = MethodAnswer::failure("FAILED_TO_PARSE_PARAMS", "bad params");
  // Set on purpose: a failure has to send an empty third argument even when the answer still holds
  // a result.
  answer.resultJson = "ignored";
  answer.errorData = {{"field", "path"}};
  const auto message = buildMethodResult(-1, answer);
  EXPECT_EQ(message.args, (browser::ListValue{
                              Value(-1), Value(false), Value(""),
                              Value(DictionaryValue{
                                  {"errorCode", Value("FAILED_TO_PARSE_PARAMS")},
                                  {"errorMessage", Value("bad params")},
                                  {"errorData", Value(DictionaryValue{{"field", Value("path")}})},
                              })}));
}

}  // namespace
}  // namespace client

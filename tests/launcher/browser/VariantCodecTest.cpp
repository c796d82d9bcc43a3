#include <gtest/gtest.h>

#include "launcher/browser/VariantCodec.h"

namespace browser {
namespace {

Value roundTrip(const Value& value) {
  GVariant* variant = g_variant_ref_sink(toVariant(value));
  Value back = fromVariant(variant);
  g_variant_unref(variant);
  return back;
}

TEST(VariantCodecTest, EveryKindOfValueSurvivesTheWire) {
  const std::vector<Value> cases = {
      Value(),
      Value(true),
      Value(false),
      Value(-2147483647 - 1),
      Value(1.5),
      Value(std::string("text with \xc3\xa9 and \n")),
      Value(std::string()),
      Value(BinaryValue{}),
      Value(BinaryValue{{0, 1, 255, 0}}),
      Value(ListValue{}),
      Value(ListValue{Value(1), Value("two"), Value(ListValue{Value()})}),
      Value(DictionaryValue{}),
      Value(DictionaryValue{{"errorCode", Value("FAILED")},
                            {"errorData", Value(DictionaryValue{{"k", Value("v")}})}}),
  };
  for (const Value& value : cases) EXPECT_EQ(roundTrip(value), value);
}

TEST(VariantCodecTest, InvalidUtf8AndZeroBytesAreMadeValidInsteadOfRejected) {
  EXPECT_EQ(roundTrip(Value(std::string("a\xff" "b"))).get<std::string>(), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(roundTrip(Value(std::string("a\0b", 3))).get<std::string>(), "a\xef\xbf\xbd" "b");
}

TEST(VariantCodecTest, EnvelopeCarriesSenderAndArguments) {
  MessageEnvelope envelope{"varnok://launcher/index.html", true, {Value(7), Value("x")}};
  GVariant* variant = g_variant_ref_sink(toEnvelope(envelope));
  const auto back = fromEnvelope(variant);
  g_variant_unref(variant);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frameUrl, envelope.frameUrl);
  EXPECT_TRUE(back->mainFrame);
  EXPECT_EQ(back->args, envelope.args);
}

TEST(VariantCodecTest, ParametersOfAnotherShapeAreNoEnvelope) {
  EXPECT_FALSE(fromEnvelope(nullptr));
  GVariant* other = g_variant_ref_sink(g_variant_new_string("RunMethod"));
  EXPECT_FALSE(fromEnvelope(other));
  g_variant_unref(other);
}

}  // namespace
}  // namespace browser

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
  struct Case {
    ListValue args;
    ListValue arriving;
  };
  const std::vector<Case> cases = {
      {{Value(7), Value("x")}, {Value(7), Value("x")}},
      {{}, {}},
      // Texts only, as a model change sends them: the same mending of their bytes.
      {{Value("volumes"), Value("{\"a\":\"\xc3\xa9\"}"), Value(std::string())},
       {Value("volumes"), Value("{\"a\":\"\xc3\xa9\"}"), Value(std::string())}},
      {{Value(std::string("a\xff" "b")), Value(std::string("a\0b", 3))},
       {Value("a\xef\xbf\xbd" "b"), Value("a\xef\xbf\xbd" "b")}},
      {{Value("x"), Value(ListValue{Value("y")})}, {Value("x"), Value(ListValue{Value("y")})}},
  };
  for (const Case& c : cases) {
    GVariant* variant = g_variant_ref_sink(toEnvelope("varnok://launcher/index.html", true, c.args));
    // As the other process reads it: from the bytes.
    GBytes* bytes = g_variant_get_data_as_bytes(variant);
    GVariant* received =
        g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(variant), bytes, FALSE));
    g_bytes_unref(bytes);
    const auto back = fromEnvelope(received);
    g_variant_unref(received);
    g_variant_unref(variant);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frameUrl, "varnok://launcher/index.html");
    EXPECT_TRUE(back->mainFrame);
    EXPECT_EQ(back->args, c.arriving);
  }
}

TEST(VariantCodecTest, ParametersOfAnotherShapeAreNoEnvelope) {
  EXPECT_FALSE(fromEnvelope(nullptr));
  GVariant* other = g_variant_ref_sink(g_variant_new_string("RunMethod"));
  EXPECT_FALSE(fromEnvelope(other));
  g_variant_unref(other);
}

}  // namespace
}  // namespace browser

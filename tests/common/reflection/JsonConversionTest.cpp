/*
 * Checks the conversion between reflected structs and JSON, from single members through containers
 * to whole texts. Most tests build a record, parse a small input, read it with a named error
 * collector, and then compare both the record and the complete error set. Reading goes on after a
 * bad member, so one input can show several errors beside values that were stored. Later tests
 * cover writing, enum storage widths and the parser, whose failures are collected in the same way
 * as read errors.
 */
#include "common/src/reflection/JsonConversion.h"

#include <cstdint>
#include <memory>
#include <string>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/json/JsonTestSupport.h"
#include "tests/common/reflection/TestTypes.h"

namespace reflection_test {
namespace {

using json_test::canonical;
using json_test::parsed;

using reflection::JsonErrors;
using reflection::JsonErrorSet;

// The lambda captures the pointer, not the characters, so the name must stay valid for as long as
// the lambda may be called. Callers here pass string literals.
JsonErrors rootNamed(const char* name) {
  return JsonErrors([name] { return std::string(name); });
}

// Each pair is a path and its message. Comparing whole sets makes an unexpected extra error fail a
// test just as a missing one does.
JsonErrorSet errorSet(std::vector<std::pair<std::string, std::string>> pairs) {
  return JsonErrorSet(pairs.begin(), pairs.end());
}

// One JSON member read into a default Primitives record: what the record holds afterwards and
// which error the read records.
struct PrimitiveCase {
  const char* name;
  const char* input;     // a JSON object
  const char* key;       // the member whose written value changes, or "" for none
  const char* written;   // its JSON afterwards; "" for "left out"
  const char* error;     // the message recorded at "root.<key of the input>", or "" for none
  const char* errorKey;  // the key the error is recorded under
};

class PrimitiveConversionTest : public ::testing::TestWithParam<PrimitiveCase> {};

TEST_P(PrimitiveConversionTest, ReadsOrRejectsLeavingTheFieldUnchanged) {
  const PrimitiveCase& testCase = GetParam();
  Primitives record;
  // The expectation starts from what a default record writes and changes at most one member, so a
  // read that disturbs some other written field fails as well.
  const Json::Value before = reflection::toJson(record);
  Json::Value expected = before;
  if (*testCase.key != '\0') {
    // An empty text means that the member must be absent from the output, which is how an optional
    // without a value is written.
    if (*testCase.written == '\0')
      expected.removeMember(testCase.key);
    else
      expected[testCase.key] = parsed(testCase.written);
  }

  JsonErrors errors = rootNamed("root");
  Json::Value input = parsed(testCase.input);
  reflection::fromJson(record, input, errors);

  EXPECT_EQ(canonical(reflection::toJson(record)), canonical(expected));
  // The streamed message is evaluated only when the expectation fails, so begin() is not
  // dereferenced on an empty set.
  if (*testCase.error == '\0')
    EXPECT_FALSE(errors.hasErrors()) << errors.errors().begin()->second;
  else
    EXPECT_EQ(errors.errors(),
              errorSet({{std::string("root.") + testCase.errorKey, testCase.error}}));
}

// The message depends on what went wrong. A JSON value of the wrong type gets one of the
// "Expected" texts, which differ for signed and unsigned fields. A number that does not fit is out
// of range, and that includes -1 for an unsigned field.
constexpr const char* kOutOfRange = "Value out of range";
constexpr const char* kExpectedInteger = "Expected integer";
constexpr const char* kExpectedNonNegative = "Expected non-negative integer";

INSTANTIATE_TEST_SUITE_P(
    Rules, PrimitiveConversionTest,
    ::testing::Values(
        PrimitiveCase{"Int32DropsFraction", R"({"i32": 3.9})", "i32", "3", "", ""},
        PrimitiveCase{"Int32DropsNegativeFraction", R"({"i32": -3.9})", "i32", "-3", "", ""},
        PrimitiveCase{"Int32RangeOnTruncatedValue", R"({"i32": 2147483647.5})", "i32",
                      "2147483647", "", ""},
        PrimitiveCase{"Int32Minimum", R"({"i32": -2147483648})", "i32", "-2147483648", "", ""},
        PrimitiveCase{"Int32AboveRange", R"({"i32": 2147483648})", "", "", kOutOfRange, "i32"},
        PrimitiveCase{"Int32FromString", R"({"i32": "7"})", "", "", kExpectedInteger, "i32"},
        PrimitiveCase{"Int32FromBoolean", R"({"i32": true})", "", "", kExpectedInteger, "i32"},
        PrimitiveCase{"UInt32FromNegative", R"({"u32": -1})", "", "", kOutOfRange, "u32"},
        PrimitiveCase{"UInt32AboveRange", R"({"u32": 4294967296})", "", "", kOutOfRange, "u32"},
        PrimitiveCase{"UInt32FromString", R"({"u32": "x"})", "", "", kExpectedNonNegative,
                      "u32"},
        PrimitiveCase{"UInt32FromNegativeFraction", R"({"u32": -0.5})", "", "", kOutOfRange,
                      "u32"},
        PrimitiveCase{"UInt32FromNegativeZero", R"({"u32": -0.0})", "u32", "0", "", ""},
        PrimitiveCase{"UInt32Maximum", R"({"u32": 4294967295})", "u32", "4294967295", "", ""},
        PrimitiveCase{"UInt8AboveRange", R"({"u8": 300})", "", "", kOutOfRange, "u8"},
        PrimitiveCase{"UInt8FromNegative", R"({"u8": -1})", "", "", kOutOfRange, "u8"},
        PrimitiveCase{"UInt8FromString", R"({"u8": "7"})", "", "", kExpectedNonNegative, "u8"},
        PrimitiveCase{"UInt8DropsFraction", R"({"u8": 2.9})", "u8", "2", "", ""},
        PrimitiveCase{"Int8DropsNegativeFraction", R"({"i8": -2.9})", "i8", "-2", "", ""},
        PrimitiveCase{"Int8BelowRange", R"({"i8": -129})", "", "", kOutOfRange, "i8"},
        PrimitiveCase{"CharMaximum", R"({"character": 127})", "character", "127", "", ""},
        PrimitiveCase{"CharAboveRange", R"({"character": 128})", "", "", kOutOfRange,
                      "character"},
        PrimitiveCase{"Int16BelowRange", R"({"i16": -32769})", "", "", kOutOfRange, "i16"},
        PrimitiveCase{"UInt16AboveRange", R"({"u16": 65536})", "", "", kOutOfRange, "u16"},
        PrimitiveCase{"UInt64Maximum", R"({"u64": 18446744073709551615})", "u64",
                      "18446744073709551615", "", ""},
        PrimitiveCase{"UInt64MaximumIntoInt64", R"({"i64": 18446744073709551615})", "", "",
                      kOutOfRange, "i64"},
        PrimitiveCase{"UInt64FromHugeReal", R"({"u64": 1e30})", "", "", kOutOfRange, "u64"},
        PrimitiveCase{"Int64FromHugeNegativeReal", R"({"i64": -1e19})", "", "", kOutOfRange,
                      "i64"},
        PrimitiveCase{"Int64Minimum", R"({"i64": -9223372036854775808})", "i64",
                      "-9223372036854775808", "", ""},
        PrimitiveCase{"BoolFromZero", R"({"flag": 0})", "", "", "Expected boolean value", "flag"},
        PrimitiveCase{"BoolFromOne", R"({"flag": 1})", "", "", "Expected boolean value", "flag"},
        PrimitiveCase{"Bool", R"({"flag": false})", "flag", "false", "", ""},
        PrimitiveCase{"DoubleFromInteger", R"({"d": 2})", "d", "2.0", "", ""},
        PrimitiveCase{"DoubleFromString", R"({"d": "1"})", "", "",
                      "Expected double-precision floating-point number", "d"},
        PrimitiveCase{"FloatFromString", R"({"f": "x"})", "", "", "Expected floating-point number",
                      "f"},
        PrimitiveCase{"Float", R"({"f": 1.5})", "f", "1.5", "", ""},
        PrimitiveCase{"FloatMaximum", R"({"f": 3.4028234663852886e38})", "f",
                      "3.4028234663852886e38", "", ""},
        PrimitiveCase{"FloatBeyondRange", R"({"f": 3.5e38})", "", "", kOutOfRange, "f"},
        PrimitiveCase{"FloatBeyondNegativeRange", R"({"f": -1e39})", "", "", kOutOfRange, "f"},
        PrimitiveCase{"UInt64FromTwoToThe64", R"({"u64": 18446744073709551616.0})", "", "",
                      kOutOfRange, "u64"},
        PrimitiveCase{"UInt64FromRealBelowTwoToThe64", R"({"u64": 18446744073709549568.0})",
                      "u64", "18446744073709549568", "", ""},
        PrimitiveCase{"Int64FromTwoToThe63", R"({"i64": 9223372036854775808.0})", "", "",
                      kOutOfRange, "i64"},
        PrimitiveCase{"Int64FromMinusTwoToThe63", R"({"i64": -9223372036854775808.0})", "i64",
                      "-9223372036854775808", "", ""},
        PrimitiveCase{"StringFromNumber", R"({"text": 5})", "", "", "Expected string value",
                      "text"},
        PrimitiveCase{"StringFromNull", R"({"text": null})", "", "", "Expected string value",
                      "text"},
        PrimitiveCase{"EnumIgnoresCase", R"({"state": "downloading"})", "state",
                      R"("Downloading")", "", ""},
        PrimitiveCase{"EnumWithoutName", R"({"state": "Download"})", "", "",
                      "Invalid enum value", "state"},
        PrimitiveCase{"EnumFromTheNameOfNoValue", R"({"state": "INVALID"})", "", "",
                      "Invalid enum value", "state"},
        PrimitiveCase{"EnumFromNumber", R"({"state": 1})", "", "", "Expected enum name",
                      "state"},
        PrimitiveCase{"NullDropsOptional", R"({"maybeText": null})", "maybeText", "", "", ""},
        PrimitiveCase{"OptionalFilledFromEmpty", R"({"maybe": 5})", "maybe", "5", "", ""},
        PrimitiveCase{"OptionalStaysEmptyWhenRejected", R"({"maybe": "5"})", "maybe", "",
                      kExpectedInteger, "maybe"},
        PrimitiveCase{"OptionalEnumStaysEmptyWhenRejected", R"({"maybeState": 3})",
                      "maybeState", "", "Expected enum name", "maybeState"},
        PrimitiveCase{"KeyIgnoresCase", R"({"TEXT": "upper"})", "text", R"("upper")", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The parser refuses numbers beyond double's range, but a value built in code may hold an
// infinity, which would be written as a text that no reader accepts.
TEST(StructReadTest, InfinityIsOutOfRangeForEveryReal) {
  for (const double infinity : {std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()}) {
    Primitives record;
    JsonErrors errors = rootNamed("root");
    // Built by hand because JSON text has no way to spell an infinity.
    Json::Value input(Json::objectValue);
    input["d"] = infinity;
    input["f"] = infinity;
    reflection::fromJson(record, input, errors);
    // These are the values of a default record, so the rejected input changed nothing. Both errors
    // are expected together, since the first must not end the read.
    EXPECT_EQ(record.d, 0.25);
    EXPECT_EQ(record.f, 0.5F);
    EXPECT_EQ(errors.errors(), errorSet({{"root.d", kOutOfRange}, {"root.f", kOutOfRange}}));
  }
}

TEST(StructReadTest, TwoKeysForOneFieldStoreTheLastAndReportIt) {
  Primitives record;
  JsonErrors errors = rootNamed("root");
  // Keys match without regard to case, so both name the same field. JsonCpp iterates members in
  // sorted order, where "I32" precedes "i32"; 1 is therefore stored first and then replaced by 2.
  Json::Value input = parsed(R"({"I32": 1, "i32": 2})");
  reflection::fromJson(record, input, errors);
  EXPECT_EQ(record.i32, 2);
  EXPECT_EQ(errors.errors(), errorSet({{"root.i32", "Field has multiple values"}}));
}

TEST(StructReadTest, NameAndAlternativeNameForOneFieldAreReported) {
  Containers record;
  JsonErrors errors = rootNamed("root");
  Json::Value input = parsed(R"({"profileSorting": "ByName", "sorting": "ByLastPlayed"})");
  reflection::fromJson(record, input, errors);
  EXPECT_EQ(record.sorting, ConfigurationSortMode::ByLastPlayed);  // "sorting" comes last
  // The second match came through the key "sorting", yet the error is filed under profileSorting,
  // the key that the field is also written with.
  EXPECT_EQ(errors.errors(), errorSet({{"root.profileSorting", "Field has multiple values"}}));
}

TEST(StructReadTest, EmptyKeyAndUnknownKeyAreReportedAndTheOtherMembersRead) {
  Primitives record;
  JsonErrors errors = rootNamed("file.json");
  // The two bad keys sort before the good ones, so reading i32 and text shows that neither error
  // ends the loop over the members.
  Json::Value input = parsed(R"({"": 1, "bogus": true, "i32": 7, "text": "read"})");
  reflection::fromJson(record, input, errors);
  EXPECT_EQ(record.i32, 7);
  EXPECT_EQ(record.text, "read");
  // The path is the root name, a dot and the key, so an empty key leaves a path that ends in the
  // dot.
  EXPECT_EQ(errors.errors(),
            errorSet({{"file.json.", "Invalid component entry key, expected string"},
                      {"file.json.bogus", "Unknown key"}}));
}

TEST(StructReadTest, BaseFieldsAreFoundUpTheChain) {
  AssetIndexDescriptor record;
  JsonErrors errors = rootNamed("root");
  Json::Value input =
      parsed(R"({"id": "17", "path": "indexes/17.json", "sha1": "ab", "size": 3, "totalSize": 9,
                 "url": "u"})");
  reflection::fromJson(record, input, errors);
  EXPECT_FALSE(errors.hasErrors());
  EXPECT_EQ(record.id, "17");
  EXPECT_EQ(record.path, "indexes/17.json");
  EXPECT_EQ(record.sha1, "ab");
  EXPECT_EQ(record.size, 3U);
  EXPECT_EQ(record.url, "u");
  EXPECT_EQ(record.totalSize, 9U);
  // Writing the record gives back the input, so inherited and own fields share one flat object in
  // both directions.
  EXPECT_EQ(canonical(reflection::toJson(record)), canonical(input));
}

TEST(StructReadTest, ShapeMismatchesLeaveTheValueAndNameThePath) {
  Containers record;
  // Both fields are filled beforehand: names would reveal a read that clears the list before
  // checking its shape, and resolution takes the path where the optional already has a value.
  record.names = {"kept"};
  record.resolution.emplace();
  JsonErrors errors = rootNamed("root");
  Json::Value input =
      parsed(R"({"names": {"a": 1}, "downloads": [], "issues": 3, "resolution": 5})");
  reflection::fromJson(record, input, errors);
  EXPECT_EQ(record.names, std::vector<std::string>{"kept"});
  EXPECT_EQ(errors.errors(), errorSet({{"root.downloads", "Expected object"},
                                       {"root.issues", "Expected array"},
                                       {"root.names", "Expected array"},
                                       {"root.resolution", "Expected object"}}));
}

// A rejected value leaves the field as it was: an absent optional stays absent, a present one
// keeps its value, and a struct that is not an object leaves the optional as it was too.
TEST(StructReadTest, ARejectedOptionalValueLeavesTheFieldAsBefore) {
  struct Case {
    const char* input;
    bool maybePresentBefore;
    std::optional<int64_t> maybeAfter;
    std::optional<std::string> maybeTextAfter;
  };
  // In the first case 1e30 is far beyond int64, and the optional that was empty must not be left
  // holding a default. In the second the earlier 5 survives a string. In the third maybeText keeps
  // "held", the text a default record starts with.
  for (const Case& c : {Case{R"({"maybe": 1e30})", false, std::nullopt, "held"},
                        Case{R"({"maybe": "abc"})", true, 5, "held"},
                        Case{R"({"maybeText": 3})", false, std::nullopt, "held"}}) {
    Primitives record;
    if (c.maybePresentBefore)
      record.maybe = 5;
    JsonErrors errors = rootNamed("root");
    Json::Value input = parsed(c.input);
    reflection::fromJson(record, input, errors);
    EXPECT_EQ(record.maybe, c.maybeAfter) << c.input;
    EXPECT_EQ(record.maybeText, c.maybeTextAfter) << c.input;
  }
  Containers record;
  JsonErrors errors = rootNamed("root");
  Json::Value input = parsed(R"({"resolution": 5})");
  reflection::fromJson(record, input, errors);
  // The mismatch is found for an optional that was empty, so no default Resolution may be left
  // behind in it.
  EXPECT_FALSE(record.resolution.has_value());
  EXPECT_EQ(errors.errors(), errorSet({{"root.resolution", "Expected object"}}));
}

TEST(ContainerReadTest, ElementErrorsNameTheirIndexOrKey) {
  Containers record;
  record.downloads["old"].url = "stays";
  JsonErrors errors = rootNamed("treatment_tags.json");
  // Every container has one bad part among good ones. The errors must point at that part alone,
  // and its neighbours must still be read.
  Json::Value input = parsed(R"({
    "names": ["a", 5],
    "downloads": {"lib": {"size": -1, "url": "x"}},
    "issues": ["modded", "bad", "needs_download"],
    "arguments": [{"value": ["v"]}, "plain", {"value": [1]}]
  })");
  reflection::fromJson(record, input, errors);

  // The list takes the size of the JSON array, so the rejected second element stays in place as an
  // empty string instead of being dropped.
  EXPECT_EQ(record.names, (std::vector<std::string>{"a", ""}));
  // The entry is kept although its size was refused, because the remaining members of a struct are
  // read after an error.
  EXPECT_EQ(record.downloads.at("lib").url, "x");
  EXPECT_EQ(record.downloads.at("old").url, "stays");  // entries the JSON does not name stay
  // The failed element's default value (the first enumerator) is inserted too.
  EXPECT_EQ(record.issues, (std::set<GameVersionIssue>{GameVersionIssue::needs_download,
                                                       GameVersionIssue::modded}));
  ASSERT_EQ(record.arguments.size(), 3U);
  // A bare string in this list stands for an argument whose value list holds just that string.
  EXPECT_EQ(record.arguments[1].value, std::vector<std::string>{"plain"});
  // Paths grow with the nesting: the third argument's first value is arguments[2].value[0], and
  // map entries show their key in the brackets.
  EXPECT_EQ(errors.errors(),
            errorSet({{"treatment_tags.json.arguments[2].value[0]", "Expected string value"},
                      {"treatment_tags.json.downloads[lib].size", "Value out of range"},
                      {"treatment_tags.json.issues[1]", "Invalid enum value"},
                      {"treatment_tags.json.names[1]", "Expected string value"}}));
}

TEST(ContainerReadTest, VectorIsResizedAndExistingElementsUpdated) {
  Containers record;
  // Going from three elements to one exercises the shrinking. The first element must be updated in
  // place, because its rules, which the JSON does not mention, are expected to survive.
  record.arguments.resize(3);
  record.arguments[0].rules = {"kept"};
  JsonErrors errors = rootNamed("root");
  Json::Value input = parsed(R"({"arguments": [{"value": ["x"]}]})");
  reflection::fromJson(record, input, errors);
  ASSERT_EQ(record.arguments.size(), 1U);
  EXPECT_EQ(record.arguments[0].rules, std::vector<std::string>{"kept"});
  EXPECT_EQ(record.arguments[0].value, std::vector<std::string>{"x"});
}

TEST(ContainerReadTest, FailedBitKeepsItsValue) {
  Containers record;
  // std::vector<bool> hands out proxies instead of references to bool, so a bit cannot be read in
  // place like other elements. Index 1 is the telling one: it was true, the number 1 is refused,
  // and it must not fall back to false. Index 2 lies beyond the old size and is new.
  record.bits = {true, true};
  JsonErrors errors = rootNamed("root");
  Json::Value input = parsed(R"({"bits": [false, 1, true]})");
  reflection::fromJson(record, input, errors);
  EXPECT_EQ(record.bits, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(errors.errors(), errorSet({{"root.bits[1]", "Expected boolean value"}}));
}

TEST(ContainerReadTest, StringStandsForAStructOnlyWhereItIsAccepted) {
  Containers record;
  JsonErrors errors = rootNamed("root");
  // Both members give a string where a struct is expected. The argument type takes it as its
  // value, while Resolution does not and reports the shape error.
  Json::Value input = parsed(R"({"arguments": ["--demo"], "resolution": "800x600"})");
  reflection::fromJson(record, input, errors);
  ASSERT_EQ(record.arguments.size(), 1U);
  EXPECT_EQ(record.arguments[0].value, std::vector<std::string>{"--demo"});
  EXPECT_EQ(errors.errors(), errorSet({{"root.resolution", "Expected object"}}));
}

TEST(ContainerReadTest, ErrorInAListStopsCountingRepeatsInThatList) {
  Containers record;
  JsonErrors errors = rootNamed("root");
  // Both elements give "url" twice; after the first element's errors, the second's repeat is no
  // longer counted because its scope already holds errors.
  Json::Value input = parsed(R"({"downloads": {"a": {"URL": "1", "url": "2"},
                                               "b": {"URL": "1", "url": "2"}}})");
  reflection::fromJson(record, input, errors);
  // Members are visited in sorted order, so "a" is read before "b" and its repeat is the one
  // reported.
  EXPECT_EQ(errors.errors(), errorSet({{"root.downloads[a].url", "Field has multiple values"}}));
}

TEST(StructReadTest, PreReadHooksRewriteTheValueFirst) {
  // A local type has its own registration table, so the hook added below cannot affect the structs
  // used by other tests.
  struct HookedArgument : reflection::ReflectedStruct {
    QUILL_REFLECTED_STRUCT(HookedArgument);
    std::vector<std::string> value;
    QUILL_FIELD(value);
  };
  // The record is constructed before the hook is added, because a struct's table is filled by its
  // first construction.
  HookedArgument record;
  reflection::structInfo<HookedArgument>().preReadHooks.push_back([](Json::Value& json) {
    // The object check has to come first: JsonCpp does not allow a lookup by key in a value such
    // as a number or an array.
    if (json.isObject() && json["value"].isString()) {
      // The list is completed before it is assigned, since json["value"] is both its source and
      // its destination. The string "one" becomes ["one"], which the field's ordinary list reading
      // then accepts.
      Json::Value list(Json::arrayValue);
      list.append(json["value"]);
      json["value"] = list;
    }
  });
  JsonErrors errors = rootNamed("root");
  Json::Value input = parsed(R"({"value": "one"})");
  reflection::fromJson(record, input, errors);
  EXPECT_FALSE(errors.hasErrors());
  EXPECT_EQ(record.value, std::vector<std::string>{"one"});
}

TEST(JsonErrorsTest, SamePairIsStoredOnce) {
  Primitives record;
  JsonErrors errors = rootNamed("root");
  // Both rounds fail at the same path with the same message, so the second adds nothing to the
  // set.
  for (int i = 0; i < 2; ++i) {
    Json::Value input = parsed(R"({"flag": 1})");
    reflection::fromJson(record, input, errors);
  }
  EXPECT_EQ(errors.errors().size(), 1U);
}

TEST(JsonWriteTest, EmptyMembersAndNamelessValues) {
  Containers record;
  // Listed in the reverse of the expected output: the set orders the issues by enumerator value,
  // so needs_download is written first.
  record.issues = {GameVersionIssue::system_incompatible, GameVersionIssue::needs_download};
  record.notes["empty"] = std::nullopt;  // a map whose values are all null is left out too
  record.bits = {true, false};
  // No enumerator has the value 9, so the name written is INVALID. Reading that text back is an
  // error, so such a value does not survive a round trip.
  record.sorting = static_cast<ConfigurationSortMode>(9);
  // Empty lists are written as [], whereas the empty downloads map and the absent resolution do
  // not appear at all.
  EXPECT_EQ(canonical(reflection::toJson(record)), canonical(parsed(R"({
    "names": [], "bits": [true, false], "arguments": [],
    "issues": ["needs_download", "system_incompatible"],
    "profileSorting": "INVALID"
  })")));
}

// Enums over narrower and unsigned storage, declared by hand as QUILL_ENUM would declare them.
enum class Small : std::uint8_t { Low = 1, High = 200 };
enum class Signed16 : std::int16_t { Minus = -2, Big = 300 };

// Only the parameter's type matters: argument-dependent lookup finds the function through the
// enum, so it must stand in the enum's namespace. The declaration is returned by reference and
// therefore has to be static.
const reflection::EnumDeclaration<Small>& quillEnumDeclaration(Small*) {
  static constexpr const char* kTexts[] = {"Low", "High"};
  // Texts and values are matched by position, so both arrays need the same order and length.
  static constexpr Small kValues[] = {Small::Low, Small::High};
  static constexpr reflection::EnumDeclaration<Small> kDeclaration{"Small", kTexts, kValues};
  return kDeclaration;
}

const reflection::EnumDeclaration<Signed16>& quillEnumDeclaration(Signed16*) {
  static constexpr const char* kTexts[] = {"Minus", "Big"};
  static constexpr Signed16 kValues[] = {Signed16::Minus, Signed16::Big};
  static constexpr reflection::EnumDeclaration<Signed16> kDeclaration{"Signed16", kTexts,
                                                                      kValues};
  return kDeclaration;
}

// Four bytes: a read of the last enum wider than its byte runs past the object (which the
// address sanitizer reports), a read of 300 narrower than 16 bits finds no name.
struct NarrowEnums : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(NarrowEnums);
  // 300 does not fit in one byte. A read that took only the low byte would get 300 - 256 = 44,
  // which no enumerator has.
  Signed16 wide = Signed16::Big;
  QUILL_FIELD(wide);
  Small small = Small::High;
  QUILL_FIELD(small);
};

TEST(JsonWriteTest, EnumsAreReadAndWrittenWithTheirStorageWidth) {
  // Placed on the heap so that the address sanitizer can detect a read just past the object's end.
  const auto record = std::make_unique<NarrowEnums>();
  EXPECT_EQ(canonical(reflection::toJson(*record)),
            canonical(parsed(R"({"small": "High", "wide": "Big"})")));
  // Checks the sign as well: the 16 bits of -2 read as unsigned would give 65534, and no name
  // would be found.
  record->wide = Signed16::Minus;
  EXPECT_EQ(canonical(reflection::toJson(*record)),
            canonical(parsed(R"({"small": "High", "wide": "Minus"})")));

  JsonErrors errors = rootNamed("root");
  // The spellings differ in case from the declared names, and both fields must change: small from
  // High to Low, wide from Minus to Big.
  Json::Value input = parsed(R"({"small": "low", "wide": "BIG"})");
  reflection::fromJson(*record, input, errors);
  EXPECT_FALSE(errors.hasErrors());
  EXPECT_EQ(record->small, Small::Low);
  EXPECT_EQ(record->wide, Signed16::Big);
}

TEST(JsonWriteTest, NeverConstructedStructWritesNullAndReadsNothing) {
  // Declared inside the test so that no other code can construct it and thereby register its
  // fields.
  struct NeverBuilt : reflection::ReflectedStruct {
    QUILL_REFLECTED_STRUCT(NeverBuilt);
    int32_t value = 0;
    QUILL_FIELD(value);
  };
  // Zeroed bytes with the right size and alignment stand in for an object. No constructor runs, so
  // the field table stays empty.
  alignas(NeverBuilt) unsigned char storage[sizeof(NeverBuilt)] = {};
  JsonErrors errors = rootNamed("root");
  Json::Value input = parsed(R"({"value": 3})");
  // The form taking a type description and an address is used, since there is no object to pass.
  // The key "value" is not even reported as unknown.
  reflection::fromJson(reflection::typeInfo<NeverBuilt>(), storage, input, errors);
  EXPECT_FALSE(errors.hasErrors());
  EXPECT_TRUE(reflection::toJson(reflection::typeInfo<NeverBuilt>(), storage).isNull());
}

TEST(ParseJsonTest, CommentsAndTrailingTextAreAccepted) {
  JsonErrors errors = rootNamed("root");
  // Parsing ends with the closing brace of the first value, so the word after it is ignored
  // instead of being reported.
  const std::string text = "// leading comment\n{\"a\": /* inline */ 1} trailing";
  const Json::Value value = reflection::parseJson(text.data(), text.size(), errors);
  EXPECT_EQ(value.getMemberNames(), std::vector<std::string>{"a"});
  EXPECT_EQ(value["a"].asInt(), 1);
  EXPECT_FALSE(errors.hasErrors());
}

TEST(ParseJsonTest, RepeatedKeyFailsWithOneErrorAtTheRoot) {
  JsonErrors errors = rootNamed("request");
  const std::string text = R"({"a": 1, "a": 2})";
  (void)reflection::parseJson(text.data(), text.size(), errors);
  ASSERT_EQ(errors.errors().size(), 1U);
  // A parse error belongs to no member, so it is filed under the bare root name.
  EXPECT_EQ(errors.errors().begin()->first, "request");
  // Only the telling part of the parser's message is searched for, so its other wording and the
  // position it gives may vary.
  EXPECT_NE(errors.errors().begin()->second.find("Duplicate key: 'a'"), std::string::npos);
}

TEST(ParseJsonTest, NestingBeyondTheStackLimitFailsWithoutThrowing) {
  JsonErrors errors = rootNamed("request");
  // The brackets are balanced, so depth is the only thing wrong with this text. JsonCpp throws
  // when its nesting limit is exceeded, and parseJson has to turn that into an error entry.
  const std::string text = std::string(2000, '[') + std::string(2000, ']');
  EXPECT_NO_THROW((void)reflection::parseJson(text.data(), text.size(), errors));
  ASSERT_EQ(errors.errors().size(), 1U);
  EXPECT_EQ(errors.errors().begin()->first, "request");
  EXPECT_NE(errors.errors().begin()->second.find("stackLimit"), std::string::npos);
}

TEST(ParseJsonTest, TextIsReadEvenWhenParsingFailed) {
  Primitives record;
  JsonErrors errors = rootNamed("root");
  // The text breaks off where the second value should begin. What was parsed up to there is still
  // read, so i32 receives 5 even though the parse failed.
  const std::string text = R"({"i32": 5, "text": )";
  reflection::fromJsonText(reflection::typeInfo<Primitives>(), &record, text.data(), text.size(),
                           errors);
  EXPECT_EQ(record.i32, 5);
  // The parser's message at the root, then what reading the partial value found.
  ASSERT_FALSE(errors.errors().empty());
  EXPECT_EQ(errors.errors().begin()->first, "root");
  // "root" is a prefix of "root.text" and so sorts before it, which puts the parser's error first
  // in the set.
  EXPECT_EQ(std::next(errors.errors().begin())->first, "root.text");
}

}  // namespace
}  // namespace reflection_test

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonReadErrors.h"
#include "common/src/reflection/JsonStreamWrite.h"
#include "common/src/reflection/ReflectedField.h"
#include "tests/support/json/JsonTestSupport.h"
#include "tests/common/reflection/TestTypes.h"

// What the streaming writer writes reads back as the same value, and the error set of a read
// stays bounded.
namespace reflection_test {
namespace {

using json_test::parsed;

using reflection::JsonErrors;

struct Shelf : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Shelf);
  std::map<std::string, std::string> labels;
  QUILL_FIELD(labels);
  std::vector<std::map<std::string, int32_t>> rows;
  QUILL_FIELD(rows);
  std::vector<std::string> names = {"kept"};
  QUILL_FIELD(names);
  std::string note;
  QUILL_FIELD(note);
  std::map<std::string, Downloadable> downloads;
  QUILL_FIELD(downloads);
};

JsonErrors rootNamed(const char* name) {
  return JsonErrors([name] { return std::string(name); });
}

template <class S>
S writtenAndReadBack(const S& value, JsonErrors& errors) {
  std::ostringstream out;
  reflection::writeJson(out, value);
  const std::string text = std::move(out).str();
  S readBack;
  reflection::fromJsonText(reflection::typeInfo<S>(), &readBack, text.data(), text.size(),
                           errors);
  return readBack;
}

TEST(JsonRoundTripTest, KeysAndStringsHoldingNulReadBackWhole) {
  Shelf shelf;
  shelf.labels = {{"x", "plain"}, {std::string("x\0y", 3), "after nul"}, {std::string(1, '\0'), ""}};
  shelf.note = std::string("a\0b", 3);
  shelf.downloads[std::string("id\0two", 6)].url = "u";
  shelf.downloads["id"].url = "v";
  JsonErrors errors = rootNamed("shelf");
  const Shelf readBack = writtenAndReadBack(shelf, errors);
  EXPECT_FALSE(errors.hasErrors()) << errors.errors().begin()->second;
  EXPECT_EQ(readBack.labels, shelf.labels);
  EXPECT_EQ(readBack.note, shelf.note);
  ASSERT_EQ(readBack.downloads.size(), 2U);
  EXPECT_EQ(readBack.downloads.at(std::string("id\0two", 6)).url, "u");
  EXPECT_EQ(readBack.downloads.at("id").url, "v");
}

// Invalid UTF-8 (raw, or what the parser makes of an unpaired low surrogate escape) reads as
// U+FFFD: the writers could not write it back as it is, and raw "\xed\xa0\x80" would have been
// saved as "\ud800", which the parser refuses.
TEST(JsonRoundTripTest, InvalidUtf8ReadsAsTheReplacementCharacter) {
  const std::string replacement = "\xef\xbf\xbd";
  const std::string text = "{\"note\": \"a\xed\xa0\x80" "b\", \"names\": [\"\\udc00\", \"ok \xc3\xa9\"],"
                           " \"labels\": {\"k\xff\": \"\xc3(\"}}";
  Shelf shelf;
  JsonErrors errors = rootNamed("shelf");
  reflection::fromJsonText(reflection::typeInfo<Shelf>(), &shelf, text.data(), text.size(), errors);
  EXPECT_FALSE(errors.hasErrors()) << errors.errors().begin()->second;
  EXPECT_EQ(shelf.note, "a" + replacement + "b");
  EXPECT_EQ(shelf.names, (std::vector<std::string>{replacement, "ok \xc3\xa9"}));
  EXPECT_EQ(shelf.labels, (std::map<std::string, std::string>{{"k" + replacement,
                                                               replacement + "("}}));
  JsonErrors again = rootNamed("written");
  const Shelf readBack = writtenAndReadBack(shelf, again);
  EXPECT_FALSE(again.hasErrors()) << again.errors().begin()->second;
  EXPECT_EQ(readBack.note, shelf.note);
  EXPECT_EQ(readBack.names, shelf.names);
  EXPECT_EQ(readBack.labels, shelf.labels);
}

// Keys that are one key once repaired are not merged: the later one (in the parser's key order,
// which is byte order) is an error of its own.
TEST(JsonRoundTripTest, MapKeysThatCollideAfterRepairAreErrors) {
  const std::string replaced = "\xef\xbf\xbd";
  struct Case {
    std::string text;
    std::map<std::string, std::string> labels;
    std::string errorKey;  // "" for none
  };
  for (const Case& c :
       {Case{"{\"labels\": {\"\xff\": \"1\", \"\xfe\": \"2\"}}", {{replaced, "2"}}, replaced},
        Case{"{\"labels\": {\"a\xff\": \"1\", \"a" + replaced + "\": \"2\"}}",
             {{"a" + replaced, "2"}}, "a" + replaced},
        Case{"{\"labels\": {\"\xff\": \"1\", \"x\": \"2\"}}", {{replaced, "1"}, {"x", "2"}}, ""}}) {
    Shelf shelf;
    JsonErrors errors = rootNamed("shelf");
    reflection::fromJsonText(reflection::typeInfo<Shelf>(), &shelf, c.text.data(), c.text.size(),
                             errors);
    EXPECT_EQ(shelf.labels, c.labels) << c.text;
    if (c.errorKey.empty()) {
      EXPECT_FALSE(errors.hasErrors()) << c.text;
    } else {
      EXPECT_EQ(errors.errors(),
                (reflection::JsonErrorSet{{"shelf.labels[" + c.errorKey + "]",
                                           reflection::jsonReadError::keyRepeatedAfterRepair}}))
          << c.text;
    }
  }
}

TEST(JsonRoundTripTest, EmptyMapsInsideAListReadBack) {
  Shelf shelf;
  shelf.rows = {{}, {{"a", 1}}, {}};
  JsonErrors errors = rootNamed("shelf");
  const Shelf readBack = writtenAndReadBack(shelf, errors);
  EXPECT_FALSE(errors.hasErrors()) << errors.errors().begin()->second;
  EXPECT_EQ(readBack.rows, shelf.rows);
}

TEST(JsonRoundTripTest, NullReadsAsAnEmptyMapOrList) {
  Shelf shelf;
  shelf.labels = {{"old", "entry"}};
  JsonErrors errors = rootNamed("shelf");
  Json::Value input = parsed(R"({"labels": null, "names": null, "rows": [null, {"b": 2}]})");
  reflection::fromJson(shelf, input, errors);
  EXPECT_FALSE(errors.hasErrors()) << errors.errors().begin()->second;
  EXPECT_TRUE(shelf.labels.empty());
  EXPECT_TRUE(shelf.names.empty());
  EXPECT_EQ(shelf.rows, (std::vector<std::map<std::string, int32_t>>{{}, {{"b", 2}}}));
}

// A document with a huge number of bad entries keeps a bounded error set that fails or warns as
// the whole set would, and says how many pairs of each kind it did not keep.
TEST(JsonErrorBoundTest, ManyBadEntriesKeepABoundedSetAndCountTheRest) {
  constexpr std::size_t kBadEntries = reflection::kMaxJsonErrors * 3 + 7;
  Json::Value input(Json::objectValue);
  for (std::size_t i = 0; i < kBadEntries; ++i)
    input["downloads"]["d" + std::to_string(i)]["size"] = "not a number";
  Shelf shelf;
  JsonErrors errors = rootNamed("file.json");
  reflection::fromJson(shelf, input, errors);

  EXPECT_EQ(errors.errors().size(), reflection::kMaxJsonErrors + 1);
  const std::string more =
      " (" + std::to_string(kBadEntries - reflection::kMaxJsonErrors) + " more not kept)";
  EXPECT_EQ(errors.errors().count({"file.json" + more, reflection::jsonReadError::errorsNotKept}),
            1U);
  EXPECT_EQ(errors.errors().count({"file.json.downloads[d0].size",
                                   reflection::jsonReadError::expectedUnsigned}),
            1U);
}

// Readers that tolerate unknown keys still only warn when there are too many to keep, and still
// fail when a real error is among those not kept.
TEST(JsonErrorBoundTest, UnknownKeysBeyondTheBoundStayUnknownKeys) {
  const auto onlyUnknownKeys = [](const reflection::JsonErrorSet& pairs) {
    for (const auto& pair : pairs)
      if (pair.second != reflection::jsonReadError::unknownKey) return false;
    return true;
  };
  Json::Value input(Json::objectValue);
  for (std::size_t i = 0; i < reflection::kMaxJsonErrors + 10; ++i)
    input["a" + std::to_string(i)] = 1;  // read before "downloads"
  Shelf shelf;
  JsonErrors unknownOnly = rootNamed("r");
  reflection::fromJson(shelf, input, unknownOnly);
  EXPECT_EQ(unknownOnly.errors().size(), reflection::kMaxJsonErrors + 1);
  EXPECT_TRUE(onlyUnknownKeys(unknownOnly.errors()));
  EXPECT_EQ(unknownOnly.errors().count({"r (10 more not kept)", "Unknown key"}), 1U);

  input["downloads"]["d"]["size"] = "not a number";  // read when the set is full
  JsonErrors withARealError = rootNamed("r");
  reflection::fromJson(shelf, input, withARealError);
  EXPECT_FALSE(onlyUnknownKeys(withARealError.errors()));
  EXPECT_EQ(withARealError.errors().count({"r (1 more not kept)", "Errors not kept"}), 1U);
}

TEST(JsonErrorBoundTest, FewErrorsAreKeptWithoutASummary) {
  Json::Value input = parsed(R"({"names": [1, 2], "note": 3})");
  Shelf shelf;
  JsonErrors errors = rootNamed("r");
  reflection::fromJson(shelf, input, errors);
  EXPECT_EQ(errors.errors(),
            (reflection::JsonErrorSet{{"r.names[0]", reflection::jsonReadError::expectedString},
                                      {"r.names[1]", reflection::jsonReadError::expectedString},
                                      {"r.note", reflection::jsonReadError::expectedString}}));
}

}  // namespace
}  // namespace reflection_test

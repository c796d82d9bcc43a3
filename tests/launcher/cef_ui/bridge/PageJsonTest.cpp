/*
 * Checks the two texts PageJson makes from reflected C++ types: pageJson writes one value as JSON,
 * and pageShape writes a type's field names and kinds. Both return std::nullopt when their text
 * could not stand in for the field-by-field conversion, so a caller has to handle that answer. The
 * small structs at the top add what Record does not cover: inheritance, clashing or special field
 * names and a primitive the conversion does not write.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/src/reflection/Registration.h"
#include "launcher/cef_ui/bridge/PageJson.h"
#include "tests/launcher/cef_ui/bridge/ConversionRecords.h"

namespace page_json_test {

struct Base : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Base);
  std::int32_t id = 1;
  QUILL_FIELD(id, "id");
};

struct Derived : Base {
  QUILL_REFLECTED_STRUCT(Derived, Base);
  std::string name;
  QUILL_FIELD(name, "name");
};

// Registers its own field under the name "id" that Base already uses, so one object would need two
// entries with the same key.
struct SameNameAsBase : Base {
  QUILL_REFLECTED_STRUCT(SameNameAsBase, Base);
  std::string other;
  QUILL_FIELD(other, "id");
};

// In JavaScript, assigning to __proto__ sets an object's prototype instead of adding a property,
// so a field of this name has no ordinary place in a page object.
struct ProtoField : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProtoField);
  std::int32_t proto = 0;
  QUILL_FIELD(proto, "__proto__");
};

struct UnwrittenPrimitive : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(UnwrittenPrimitive);
  long double wide = 0;
  QUILL_FIELD(wide, "wide");
};

}  // namespace page_json_test

namespace {

using conversion_test::Record;

TEST(PageJsonTest, AValueIsTheTextOfWhatThePageGets) {
  Record record;
  record.value = -0.0;
  record.name = std::string("a\"\\\n\0b", 6);
  record.byKey = {{"b", {}}, {"a", {}}};
  EXPECT_EQ(ui::pageJson(reflection::typeInfo<Record>(), &record),
            R"({"flag":true,"small":-3,"count":5,"big":4294967295,"huge":9007199254740992,)"
            R"("ratio":0.10000000149011612,"value":-0,"name":"a\"\\\u000a\u0000b","shade":"Dark",)"
            R"("unnamed":"INVALID","inner":{"label":"x"},"list":[1,2],"bits":[true,false],)"
            R"("byKey":{"a":{"label":"x"},"b":{"label":"x"}},"ids":[1,2],"maybe":[1]})")
      << "the empty optional is left out";
}

// Each of these has no plain form: the page gets it field by field.
TEST(PageJsonTest, AValueJsonCannotCarryHasNoText) {
  // Each row spoils one field of an otherwise good Record, and that is enough to leave the whole
  // value without text, not just that field.
  const struct {
    const char* what;
    std::function<void(Record&)> make;
  } cases[] = {
      {"a number that is not a number", [](Record& r) { r.value = std::nan(""); }},
      {"an infinite float", [](Record& r) { r.ratio = std::numeric_limits<float>::infinity(); }},
      {"text that is not UTF-8", [](Record& r) { r.name = "\xff"; }},
      {"a map key that is not UTF-8", [](Record& r) { r.byKey["\xc3"] = {}; }},
      {"a map key the page would take for its prototype",
       [](Record& r) { r.byKey["__proto__"] = {}; }},
      {"an empty optional inside a list", [](Record& r) { r.maybe.push_back(std::nullopt); }},
  };
  for (const auto& c : cases) {
    Record record;
    c.make(record);
    EXPECT_EQ(ui::pageJson(reflection::typeInfo<Record>(), &record), std::nullopt) << c.what;
  }
}

TEST(PageJsonTest, AShapeDescribesTheFieldsInTheConversionsOrder) {
  reflection::registerType<Record>();
  reflection::registerType<page_json_test::Derived>();
  reflection::registerType<page_json_test::SameNameAsBase>();
  reflection::registerType<page_json_test::ProtoField>();
  reflection::registerType<page_json_test::UnwrittenPrimitive>();
  // Plain kinds are a single letter and nested ones an object, so "maybe", a list of optional
  // integers, reads {"a":{"o":"i"}}.
  EXPECT_EQ(ui::pageShape(reflection::typeInfo<Record>()),
            R"({"f":[["flag","b"],["small","i"],["count","i"],["big","u"],["huge","d"],)"
            R"(["ratio","d"],["value","d"],["name","s"],["shade","s"],["unnamed","s"],)"
            R"(["inner",{"f":[["label","s"]]}],["list",{"a":"i"}],["bits",{"a":"b"}],)"
            R"(["note",{"o":"s"}],["byKey",{"m":{"f":[["label","s"]]}}],["ids",{"a":"i"}],)"
            R"(["maybe",{"a":{"o":"i"}}]]})");
  EXPECT_EQ(ui::pageShape(reflection::typeInfo<page_json_test::Derived>()),
            R"({"f":[["name","s"],["id","i"]]})")
      << "a struct's own fields, then its base's";
  EXPECT_EQ(ui::pageShape(reflection::typeInfo<page_json_test::SameNameAsBase>()), std::nullopt)
      << "the conversion writes a name twice";
  EXPECT_EQ(ui::pageShape(reflection::typeInfo<page_json_test::ProtoField>()), std::nullopt);
  EXPECT_EQ(ui::pageShape(reflection::typeInfo<page_json_test::UnwrittenPrimitive>()),
            std::nullopt)
      << "the conversion leaves such a field as it is";
}

}  // namespace

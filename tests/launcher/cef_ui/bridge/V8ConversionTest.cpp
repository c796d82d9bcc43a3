#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/reflection/ReflectedField.h"
#include "launcher/cef_ui/bridge/V8Conversion.h"
#include "tests/launcher/cef_ui/bridge/JscFixture.h"

namespace conversion_test {

QUILL_ENUM(Shade, Light, Dark);

struct Inner : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Inner);
  std::string label = "x";
  QUILL_FIELD(label, "label");
};

struct Record : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Record);
  bool flag = true;
  QUILL_FIELD(flag, "flag");
  std::int16_t small = -3;
  QUILL_FIELD(small, "small");
  std::int32_t count = 5;
  QUILL_FIELD(count, "count");
  std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
  QUILL_FIELD(big, "big");
  std::int64_t huge = (std::int64_t{1} << 53) + 1;
  QUILL_FIELD(huge, "huge");
  float ratio = 0.1F;
  QUILL_FIELD(ratio, "ratio");
  double value = 2.5;
  QUILL_FIELD(value, "value");
  std::string name = "ä";
  QUILL_FIELD(name, "name");
  Shade shade = Shade::Dark;
  QUILL_FIELD(shade, "shade");
  Shade unnamed = static_cast<Shade>(9);
  QUILL_FIELD(unnamed, "unnamed");
  Inner inner;
  QUILL_FIELD(inner, "inner");
  std::vector<std::int32_t> list = {1, 2};
  QUILL_FIELD(list, "list");
  std::vector<bool> bits = {true, false};
  QUILL_FIELD(bits, "bits");
  std::optional<std::string> note;
  QUILL_FIELD(note, "note");
  std::map<std::string, Inner> byKey;
  QUILL_FIELD(byKey, "byKey");
};

struct WithNan : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(WithNan);
  double nan = std::nan("");
  QUILL_FIELD(nan, "nan");
  std::int32_t same = 1;
  QUILL_FIELD(same, "same");
};

}  // namespace conversion_test

namespace {

using conversion_test::Record;
using conversion_test::WithNan;

class V8ConversionTest : public JscFixture {
 protected:
  // A page object that counts the properties set on it (not those of nested objects).
  ui::JsValue countingObject() {
    eval("var sets = []; var holder = new Proxy({}, {set(t, k, v) { sets.push(k); t[k] = v; return true; }});");
    return eval("holder");
  }
  void write(ui::JsValue& holder, const Record& record) {
    ui::toV8(holder, context_, record);
    setGlobal("v", holder);
  }
};

TEST_F(V8ConversionTest, ValuesReachThePageInTheirPageForm) {
  ui::JsValue holder;
  write(holder, Record{});
  EXPECT_EQ(text("JSON.stringify(v)"),
            R"({"flag":true,"small":-3,"count":5,"big":4294967295,"huge":9007199254740992,)"
            R"("ratio":0.10000000149011612,"value":2.5,"name":"ä","shade":"Dark",)"
            R"("unnamed":"INVALID","inner":{"label":"x"},"list":[1,2],"bits":[true,false],"byKey":{}})");
  EXPECT_FALSE(eval("'note' in v").boolValue()) << "an empty optional leaves no property";
}

TEST_F(V8ConversionTest, AnUnchangedValueSetsNothingButItsOptionalsAndMapEntries) {
  ui::JsValue holder = countingObject();
  Record record;
  record.note = "n";
  record.byKey["k"] = {};
  write(holder, record);
  eval("var inner = v.inner, list = v.list; sets = [];");
  write(holder, record);
  EXPECT_EQ(text("sets.join(',')"), "note");
  EXPECT_TRUE(eval("v.inner === inner && v.list === list").boolValue()) << "objects keep their identity";
}

TEST_F(V8ConversionTest, ThePageObjectIsMadeToMatchTheValue) {
  ui::JsValue holder;
  write(holder, Record{});
  // A property of the page's own, a string where a number belongs, an optional that appears.
  eval("var list = v.list; v.extra = 1; v.count = '5';");
  Record record;
  record.note = "now";
  write(holder, record);
  EXPECT_FALSE(eval("'extra' in v").boolValue());
  EXPECT_TRUE(eval("v.count === 5").boolValue());
  EXPECT_EQ(text("v.note"), "now");
  EXPECT_TRUE(eval("v.list === list").boolValue()) << "same length: the array in place";
  record.list.push_back(3);
  write(holder, record);
  EXPECT_TRUE(eval("v.list !== list && v.list.length === 3 && v.list[2] === 3").boolValue());
  record.note.reset();
  write(holder, record);
  EXPECT_FALSE(eval("'note' in v").boolValue());
}

// Map entries are made again on every write, so the page sees its keys in the map's order
// whatever order they first arrived in.
TEST_F(V8ConversionTest, MapEntriesAreMadeAgainInTheMapsOrder) {
  ui::JsValue holder;
  Record record;
  record.byKey["m"].label = "first";
  write(holder, record);
  eval("var old = v.byKey.m;");
  record.byKey["a"].label = "new";
  record.byKey["z"].label = "last";
  write(holder, record);
  EXPECT_EQ(text("Object.keys(v.byKey).join(',')"), "a,m,z");
  EXPECT_EQ(text("v.byKey.m.label"), "first");
  EXPECT_TRUE(eval("v.byKey.m !== old").boolValue()) << "the entry is made again";
}

TEST_F(V8ConversionTest, NaNIsWrittenAgainEveryTime) {
  ui::JsValue holder = countingObject();
  ui::toV8(holder, context_, WithNan{});
  eval("sets = [];");
  ui::toV8(holder, context_, WithNan{});
  EXPECT_EQ(text("sets.join(',')"), "nan");
}

TEST_F(V8ConversionTest, ARootThatIsNoObjectGetsANewOneOnlyInTheHolder) {
  eval("var page = {model: 7};");
  ui::JsValue holder = eval("page.model");
  write(holder, Record{});
  EXPECT_TRUE(holder.isObject());
  EXPECT_EQ(text("String(page.model)"), "7");
}

}  // namespace

#include <gtest/gtest.h>

#include "launcher/cef_ui/bridge/PageWriter.h"
#include "launcher/cef_ui/bridge/V8Conversion.h"
#include "tests/launcher/cef_ui/bridge/ConversionRecords.h"
#include "tests/launcher/cef_ui/bridge/JscFixture.h"

namespace {

using conversion_test::Record;
using conversion_test::Unplain;
using conversion_test::WithNan;

// The two ways a value reaches the page: the conversion itself, and the page writer of the
// model mirror (one JSON text merged by the page's script, field by field where the text
// cannot carry the value). Both must leave the page in the same state.
enum class Way { FieldByField, Writer };

class V8ConversionFixture : public JscFixture {
 protected:
  // A page object that counts the properties set on it (not those of nested objects).
  ui::JsValue countingObject() {
    eval("var sets = []; var holder = new Proxy({}, {set(t, k, v) { sets.push(k); t[k] = v; return true; }});");
    return eval("holder");
  }
  // Writes `value` into the holder (a new object when null), which the page sees as "v".
  template <class T>
  void write(ui::JsValue& holder, const T& value) {
    if (way_ == Way::FieldByField) {
      ui::toV8(holder, context_, value);
    } else {
      if (!holder) holder = ui::JsValue::object(context_);
      ui::JsValue appData = ui::JsValue::object(context_);
      appData.set("v", holder);
      ui::PageWriter(context_, appData, {{"v", &reflection::typeInfo<T>()}})
          .write(0, &value, false);
    }
    setGlobal("v", holder);
  }

  Way way_ = Way::FieldByField;
};

class V8ConversionTest : public V8ConversionFixture, public ::testing::WithParamInterface<Way> {
 protected:
  void SetUp() override { way_ = GetParam(); }
};

TEST_P(V8ConversionTest, ValuesReachThePageInTheirPageForm) {
  ui::JsValue holder;
  write(holder, Record{});
  EXPECT_EQ(text("JSON.stringify(v)"),
            R"({"flag":true,"small":-3,"count":5,"big":4294967295,"huge":9007199254740992,)"
            R"("ratio":0.10000000149011612,"value":2.5,"name":"ä","shade":"Dark",)"
            R"("unnamed":"INVALID","inner":{"label":"x"},"list":[1,2],"bits":[true,false],"byKey":{},)"
            R"("ids":[1,2],"maybe":[1]})");
  EXPECT_FALSE(eval("'note' in v").boolValue()) << "an empty optional leaves no property";
}

TEST_P(V8ConversionTest, AnUnchangedValueSetsNothingButItsOptionalsAndMapEntries) {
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

TEST_P(V8ConversionTest, ThePageObjectIsMadeToMatchTheValue) {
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
TEST_P(V8ConversionTest, MapEntriesAreMadeAgainInTheMapsOrder) {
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

TEST_P(V8ConversionTest, NaNIsWrittenAgainEveryTime) {
  ui::JsValue holder = countingObject();
  write(holder, WithNan{});
  eval("sets = [];");
  write(holder, WithNan{});
  EXPECT_EQ(text("sets.join(',')"), "nan");
}

// Equal doubles are equal numbers; an integer field holds no -0.
TEST_P(V8ConversionTest, ANumberFieldKeepsMinusZeroAndAnIntegerFieldDoesNot) {
  ui::JsValue holder;
  Record record;
  record.count = 0;
  record.value = 0;
  write(holder, record);
  eval("v.count = -0; v.value = -0;");
  write(holder, record);
  EXPECT_TRUE(eval("Object.is(v.count, 0) && Object.is(v.value, -0)").boolValue());
}

TEST_P(V8ConversionTest, ValuesJsonCannotCarryArriveAsTheConversionMakesThem) {
  ui::JsValue holder;
  write(holder, Unplain{});
  EXPECT_TRUE(eval("v.infinite === Infinity").boolValue());
  EXPECT_TRUE(eval("v.maybe.length === 2 && v.maybe[0] === 1 && !(1 in v.maybe)").boolValue())
      << "an empty optional is a hole in its list";
  EXPECT_EQ(text("Object.keys(v.byName).join(',')"), "plain")
      << "the key __proto__ is an assignment of the prototype, as the page would make it";
}

INSTANTIATE_TEST_SUITE_P(BothWays, V8ConversionTest,
                         ::testing::Values(Way::FieldByField, Way::Writer),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           return info.param == Way::FieldByField ? "FieldByField" : "Writer";
                         });

// The writer leaves a page property that holds no object alone (ModelMirrorTest).
TEST_F(V8ConversionFixture, ARootThatIsNoObjectGetsANewOneOnlyInTheHolder) {
  eval("var page = {model: 7};");
  ui::JsValue holder = eval("page.model");
  write(holder, Record{});
  EXPECT_TRUE(holder.isObject());
  EXPECT_EQ(text("String(page.model)"), "7");
}

}  // namespace

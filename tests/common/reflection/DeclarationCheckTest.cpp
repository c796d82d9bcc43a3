#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/ReflectedField.h"
#include "tests/common/reflection/TestTypes.h"

// Declaration mistakes that the compiler cannot see stop the program at the first construction
// of the struct, with a message naming it, in every build (the compile-time ones are the
// compile-fail cases beside this file).
namespace reflection_test {
namespace {

struct Padding {
  std::string occupiesTheStart = "x";
};

struct BaseNotFirst : Padding, Downloadable {
  QUILL_REFLECTED_STRUCT(BaseNotFirst, Downloadable);
  int32_t extra = 0;
  QUILL_FIELD(extra);
};

struct BaseNotNamed : Downloadable {
  QUILL_REFLECTED_STRUCT(BaseNotNamed);
  int32_t extra = 0;
  QUILL_FIELD(extra);
};

// A base whose first member is itself reflected: what is built at the start is that member.
struct Holder : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Holder);
  Resolution resolution;
  QUILL_FIELD(resolution);
};

struct HolderBaseNotNamed : Holder {
  QUILL_REFLECTED_STRUCT(HolderBaseNotNamed);
  int32_t extra = 0;
  QUILL_FIELD(extra);
};

// First built as the first member of another struct, plain and with a virtual table.
struct BuiltFirstAsMember : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(BuiltFirstAsMember);
  int32_t value = 3;
  QUILL_FIELD(value);
};

struct HoldsItFirst : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(HoldsItFirst);
  BuiltFirstAsMember first;
  QUILL_FIELD(first);
};

struct BuiltFirstInAVirtualOne : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(BuiltFirstInAVirtualOne);
  int32_t value = 4;
  QUILL_FIELD(value);
};

struct VirtualHolder : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(VirtualHolder);
  virtual ~VirtualHolder() = default;
  BuiltFirstInAVirtualOne first;
  QUILL_FIELD(first);
};

TEST(DeclarationCheckDeathTest, ReflectedBaseOutsideTheStartStopsNamingTheStruct) {
  EXPECT_DEATH({ BaseNotFirst record; }, "BaseNotFirst does not hold its reflected base at its start");
}

TEST(DeclarationCheckDeathTest, UnnamedReflectedBaseStopsNamingTheStruct) {
  EXPECT_DEATH({ BaseNotNamed record; }, "BaseNotNamed derives from a reflected struct");
  EXPECT_DEATH({ HolderBaseNotNamed record; }, "HolderBaseNotNamed derives from a reflected");
}

// The check looks only at what was built inside the object: a struct built where another one
// lived before, or beside a live one, is no mistake.
TEST(DeclarationCheckTest, StructsBuiltOneAfterAnotherAreNoMistake) {
  for (int round = 0; round < 3; ++round) {
    { Resolution first; }
    { Primitives second; }
    Downloadable live;
    Containers beside;
  }
  AssetIndexDescriptor derived;
  EXPECT_EQ(reflection::toJson(derived)["size"].asUInt64(), 0U);
}

TEST(DeclarationCheckTest, ReflectedFirstMembersAreNoBase) {
  const HoldsItFirst holder;
  EXPECT_EQ(reflection::toJson(holder)["first"]["value"].asInt(), 3);
  const VirtualHolder virtualHolder;
  EXPECT_EQ(reflection::toJson(virtualHolder)["first"]["value"].asInt(), 4);
}

// A plain (not reflected) base that holds a reflected struct builds it inside the derived object
// before the derived struct's first member, yet it is no reflected base: nothing to name.
struct PlainBaseHoldingResolution {
  Resolution held;
};

struct OverPlainBase : PlainBaseHoldingResolution, reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(OverPlainBase);
  int32_t extra = 5;
  QUILL_FIELD(extra);
};

struct OverPlainBaseWithVirtuals : PlainBaseHoldingResolution, reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(OverPlainBaseWithVirtuals);
  virtual ~OverPlainBaseWithVirtuals() = default;
  int32_t extra = 6;
  QUILL_FIELD(extra);
};

TEST(DeclarationCheckTest, APlainBaseHoldingAReflectedStructIsNoMistake) {
  const OverPlainBase record;
  EXPECT_EQ(reflection::toJson(record)["extra"].asInt(), 5);
  const OverPlainBaseWithVirtuals virtualRecord;
  EXPECT_EQ(reflection::toJson(virtualRecord)["extra"].asInt(), 6);
}

// The key is the member's name unless a second argument gives another.
struct Keys : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Keys);
  int32_t sameName = 1;
  QUILL_FIELD(sameName);
  int32_t renamed = 2;
  QUILL_FIELD(renamed, "otherKey");
};

TEST(DeclarationCheckTest, KeyIsTheMemberNameUnlessGiven) {
  const Json::Value written = reflection::toJson(Keys{});
  EXPECT_EQ(written.getMemberNames(), (std::vector<std::string>{"otherKey", "sameName"}));
}

}  // namespace
}  // namespace reflection_test

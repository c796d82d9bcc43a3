/*
 * Checks that constructing a reflected struct describes it: the first object of a type fills its
 * field table and type description, which the tests then read through structInfo and typeInfo.
 * What is registered stays for the life of the process and is shared by the tests, so a test that
 * inspects a type constructs an object of it beforehand. The first groups look at field tables,
 * key lookup and shared descriptions. The last group works on containers and structs through void
 * pointers and the registered operations, with no use of the static type in the call.
 */
#include "common/src/reflection/Registration.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/reflection/ReflectedField.h"
#include "tests/common/reflection/TestTypes.h"

namespace reflection_test {
namespace {

using reflection::StructInfo;
using reflection::TypeKind;
using reflection::typeInfo;

// Names come back in registration order. Fields of a base are absent, since they sit in the base's
// own table: AssetIndexDescriptor gives only "id" and "totalSize".
std::vector<std::string> fieldNames(const StructInfo& table) {
  std::vector<std::string> names;
  for (const auto& field : table.fields)
    names.push_back(field.name);
  return names;
}

// Returns a reference, not a copy, because tests compare table addresses to prove that links and
// descriptions point at the one table of S.
template <class S>
const StructInfo& tableOf() {
  return reflection::structInfo<S>();
}

// Types of this file are first constructed by the test that inspects them.
struct Track : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Track);
  std::string title;
  QUILL_FIELD(title);
  std::optional<Resolution> cover;
  QUILL_FIELD(cover);
  uint32_t length = 0;
  QUILL_FIELD(length);

  Track() = default;
  // The initializer here replaces `length = 0`, so an object built as Track(7) shows that "length"
  // is registered even when the member's default initializer does not run.
  explicit Track(uint32_t initial) : length(initial) {}
};

// This test must be the first to construct a Track, or the empty-table checks at its start fail.
// ReflectionMembersTakeNoSpace only uses sizeof, which constructs nothing.
TEST(FieldTableTest, FirstConstructionRegistersEveryMemberOnceInOrder) {
  // Asking for a description does not fill it: until an object exists it reads as a Primitive of
  // size 0 with no fields.
  EXPECT_EQ(typeInfo<Track>().kind, TypeKind::Primitive);
  EXPECT_EQ(typeInfo<Track>().size, 0U);
  EXPECT_TRUE(tableOf<Track>().fields.empty());

  Track first(7);
  const StructInfo& table = tableOf<Track>();
  EXPECT_EQ(fieldNames(table), (std::vector<std::string>{"title", "cover", "length"}));
  EXPECT_EQ(typeInfo<Track>().kind, TypeKind::Struct);
  EXPECT_EQ(typeInfo<Track>().size, sizeof(Track));

  // Expected offsets are measured on the live object, as byte distances of the members from its
  // start.
  const auto* base = reinterpret_cast<const char*>(&first);
  EXPECT_EQ(table.fields[0].offset, static_cast<std::size_t>(
                                        reinterpret_cast<const char*>(&first.title) - base));
  EXPECT_EQ(table.fields[2].offset, static_cast<std::size_t>(
                                        reinterpret_cast<const char*>(&first.length) - base));
  // Comparing addresses is enough to compare types, as the field must point at the same
  // description that typeInfo returns.
  EXPECT_EQ(table.fields[1].type, &typeInfo<std::optional<Resolution>>());

  // The struct inside the optional member was built too, before the optional type.
  EXPECT_EQ(fieldNames(tableOf<Resolution>()), (std::vector<std::string>{"width", "height"}));
  EXPECT_EQ(typeInfo<std::optional<Resolution>>().kind, TypeKind::Optional);

  // Default, copy and move construction and assignment all happen after the first object. If each
  // construction registered again, the table would grow past its three fields.
  const Track second;
  Track copied(first);
  const Track moved(std::move(copied));
  copied = second;
  EXPECT_EQ(table.fields.size(), 3U);
  EXPECT_EQ(table.fieldIndex.size(), 3U);
}

// Plain has the same members in the same order but neither base class nor macros, so equal sizes
// mean that the reflection parts add no bytes to an object.
TEST(FieldTableTest, ReflectionMembersTakeNoSpace) {
  struct Plain {
    std::string title;
    std::optional<Resolution> cover;
    uint32_t length;
  };
  EXPECT_EQ(sizeof(Track), sizeof(Plain));
}

// One object of the most derived struct is enough to fill all three tables, because its base
// subobjects are constructed with it. The chain ends with a null base at Downloadable, which names
// none.
TEST(FieldTableTest, DerivedTableHoldsOwnMembersAndLinksItsBase) {
  const AssetIndexDescriptor record;
  EXPECT_EQ(fieldNames(tableOf<AssetIndexDescriptor>()),
            (std::vector<std::string>{"id", "totalSize"}));
  EXPECT_EQ(tableOf<AssetIndexDescriptor>().base, &tableOf<GameFileDownloadable>());
  EXPECT_EQ(tableOf<GameFileDownloadable>().base, &tableOf<Downloadable>());
  EXPECT_EQ(tableOf<Downloadable>().base, nullptr);

  // The lookup ignores case and goes on into the bases: "URL" is not in AssetIndexDescriptor or
  // GameFileDownloadable, and is found two levels up as the third field of Downloadable.
  const auto* url = tableOf<AssetIndexDescriptor>().findField("URL");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url, &tableOf<Downloadable>().fields[2]);
  EXPECT_EQ(tableOf<AssetIndexDescriptor>().findField("missing"), nullptr);
}

// Both keys lead to the same position in `fields`; only the flag tells them apart. Asking the
// index for "SORTING" finds "sorting", so the index itself ignores case, not just findField.
TEST(FieldTableTest, AlternativeNameIsIndexedAndMarked) {
  const Containers record;
  const StructInfo& table = tableOf<Containers>();
  const auto& byName = table.fieldIndex.at("profileSorting");
  const auto& byAlternative = table.fieldIndex.at("SORTING");
  ASSERT_EQ(byName.size(), 1U);
  ASSERT_EQ(byAlternative.size(), 1U);
  EXPECT_EQ(byName[0].index, byAlternative[0].index);
  EXPECT_FALSE(byName[0].isAlternativeName);
  EXPECT_TRUE(byAlternative[0].isAlternativeName);
  EXPECT_EQ(table.fields[byName[0].index].alternativeName, "sorting");
}

// An enum field carries two descriptions: `type` is the enum, while `storageType` is the integer
// that holds its value, here int32_t.
TEST(FieldTableTest, EnumFieldKeepsItsStorageType) {
  const Containers record;
  const auto* sorting = tableOf<Containers>().findField("profileSorting");
  ASSERT_NE(sorting, nullptr);
  EXPECT_EQ(sorting->type, &typeInfo<ConfigurationSortMode>());
  EXPECT_EQ(sorting->storageType, &typeInfo<int32_t>());
  EXPECT_EQ(typeInfo<ConfigurationSortMode>().kind, TypeKind::Enum);
}

// Uses a hand-built table, so no registered type is touched. "key" and "KEY" differ only in case
// and share one index entry, in which the field indexed first wins.
TEST(FieldTableTest, RepeatedKeyReachesTheFirstRegisteredField) {
  StructInfo table;
  // The length 3 cuts "keyX" to "key". This field is indexed before the next addField, so the
  // reference is not used once the field list has grown.
  reflection::FieldInfo& first = table.addField("keyX", 3, &typeInfo<int32_t>(),
                                                &typeInfo<int32_t>(), 0);
  table.indexField(first);
  table.indexField(table.addField("KEY", 3, &typeInfo<bool>(), &typeInfo<bool>(), 4));
  EXPECT_EQ(table.fields[0].name, "key");  // exactly the given length
  ASSERT_EQ(table.fieldIndex.size(), 1U);
  EXPECT_EQ(table.findField("Key"), &table.fields[0]);
}

TEST(TypeRegistrationTest, SharedTypesHaveOneDescription) {
  const Containers containers;
  const Argument argument;
  const auto& names = typeInfo<std::vector<std::string>>();
  EXPECT_EQ(tableOf<Containers>().findField("names")->type, &names);
  EXPECT_EQ(tableOf<Argument>().findField("rules")->type, &names);
  ASSERT_EQ(names.kind, TypeKind::Vector);
  EXPECT_EQ(names.detailAs<reflection::VectorTypeInfo>().element, &typeInfo<std::string>());
  EXPECT_EQ((typeInfo<std::map<std::string, Downloadable>>().kind), TypeKind::StringMap);
  EXPECT_EQ(typeInfo<std::set<GameVersionIssue>>().kind, TypeKind::Set);

  // Registering again must keep the existing detail, since other descriptions and fields may
  // already point to it.
  const void* detailBefore = names.detail;
  reflection::registerVector<std::string>();
  EXPECT_EQ(names.detail, detailBefore);
}

// Resolution lives in nested::deeper, so its plain name shows that the qualifiers are dropped. The
// last check also drops a leading "struct ", turning "struct a::b::Skin" into "Skin".
TEST(TypeRegistrationTest, StructDescriptionNamesTheTypeWithoutNamespace) {
  const Resolution resolution;
  const auto& detail = typeInfo<Resolution>().detailAs<reflection::StructTypeInfo>();
  EXPECT_EQ(detail.name(), "Resolution");
  EXPECT_EQ(detail.fields, &tableOf<Resolution>());
  EXPECT_EQ(reflection::detail::unqualifiedTypeName("struct a::b::Skin"), "Skin");
}

// Ordinary name lookup also finds Argument::fromString through this struct. That makes it a case
// where an inherited reader could be mistaken for its own; such a reader would leave `name`
// untouched.
struct NamedArgument : Argument {
  QUILL_REFLECTED_STRUCT(NamedArgument, Argument);
  std::string name;
  QUILL_FIELD(name);
};

TEST(TypeRegistrationTest, StringReaderIsInstalledOnlyWhereDeclared) {
  const Containers record;
  const NamedArgument derived;
  EXPECT_TRUE(tableOf<Argument>().acceptsString);
  EXPECT_FALSE(tableOf<Resolution>().acceptsString);
  EXPECT_FALSE(tableOf<NamedArgument>().acceptsString);  // the base's reader is not inherited

  // Both members start filled, so the checks show that reading a string replaces the whole value
  // instead of adding to it.
  Argument target;
  target.rules = {"rule"};
  target.value = {"a", "b"};
  tableOf<Argument>().fromString(target, "only");
  EXPECT_TRUE(target.rules.empty());
  EXPECT_EQ(target.value, std::vector<std::string>{"only"});
}

// The value operations, through the descriptions alone.
class ValueOperationsTest : public ::testing::Test {
 protected:
  // The temporary object is gone when SetUp returns, but the descriptions of its container, enum
  // and struct members remain. Primitives is not among them, so the struct test constructs its
  // own.
  void SetUp() override { const Containers registersEverything; }
};

// append adds a default element and returns its index: 0 for an empty vector, 2 for {"a", "b"}.
// Resizing to the current size changes nothing, and resizing to 1 cuts off the tail.
TEST_F(ValueOperationsTest, VectorAppendAndResize) {
  const auto& vector = typeInfo<std::vector<std::string>>().detailAs<reflection::VectorTypeInfo>();
  std::vector<std::string> values;
  EXPECT_EQ(vector.append(&values), 0U);
  values = {"a", "b"};
  EXPECT_EQ(vector.append(&values), 2U);
  EXPECT_EQ(values, (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(vector.elementAt(&values, 1), &values[1]);
  vector.resize(&values, 3);
  EXPECT_EQ(vector.size(&values), 3U);
  vector.resize(&values, 1);
  EXPECT_EQ(values, std::vector<std::string>{"a"});
}

// Keys sort by byte value, so "B" (0x42) comes before "a" (0x61) although it was inserted later.
// Inserting an existing key leaves its value alone, and erasing an absent key does nothing.
TEST_F(ValueOperationsTest, MapKeysInByteOrderAndInsertKeepsValues) {
  const auto& map =
      typeInfo<std::map<std::string, Downloadable>>().detailAs<reflection::MapTypeInfo>();
  std::map<std::string, Downloadable> values;
  map.insertDefault(&values, "a");
  map.insertDefault(&values, "B");
  static_cast<Downloadable*>(map.find(&values, "a"))->url = "kept";
  map.insertDefault(&values, "a");
  EXPECT_EQ(values.at("a").url, "kept");
  EXPECT_EQ(map.keys(&values), (std::vector<std::string>{"B", "a"}));
  map.erase(&values, "absent");
  map.erase(&values, "B");
  EXPECT_EQ(map.keys(&values), std::vector<std::string>{"a"});
}

// needs_download is declared before modded, so it comes first even though modded was inserted
// first. The second insert of modded leaves the size at 2.
TEST_F(ValueOperationsTest, SetElementsInOrderAndNoDuplicates) {
  const auto& set = typeInfo<std::set<GameVersionIssue>>().detailAs<reflection::SetTypeInfo>();
  std::set<GameVersionIssue> values;
  const GameVersionIssue modded = GameVersionIssue::modded;
  const GameVersionIssue needsDownload = GameVersionIssue::needs_download;
  set.insert(&values, &modded);
  set.insert(&values, &needsDownload);
  set.insert(&values, &modded);
  EXPECT_EQ(set.size(&values), 2U);
  const auto elements = set.elements(&values);
  ASSERT_EQ(elements.size(), 2U);
  EXPECT_EQ(*static_cast<const GameVersionIssue*>(elements[0]), needsDownload);
  set.clear(&values);
  EXPECT_TRUE(values.empty());
}

// Resetting an empty optional is allowed. emplace on a full one replaces the value instead of
// keeping it: width goes from 1 back to its default 854.
TEST_F(ValueOperationsTest, OptionalEmplaceGivesTheDefaultAndResetEmpties) {
  const auto& optional =
      typeInfo<std::optional<Resolution>>().detailAs<reflection::OptionalTypeInfo>();
  std::optional<Resolution> value;
  optional.reset(&value);
  EXPECT_FALSE(optional.hasValue(&value));
  value.emplace().width = 1;
  optional.emplace(&value);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->width, 854U);
  EXPECT_EQ(value->height, 480U);
  EXPECT_EQ(optional.value(&value), &*value);
  EXPECT_EQ(optional.element, &typeInfo<Resolution>());
}

// Assignment must carry over emptiness as well as values: copying makes the empty `maybe` hold 4,
// and moving from a cleared one empties it again.
TEST_F(ValueOperationsTest, StructCopyAndMoveFollowEngagement) {
  Primitives held;
  held.maybe = 4;
  const auto& type = typeInfo<Primitives>();
  ASSERT_NE(type.copy, nullptr);
  Primitives empty;
  type.copy(&empty, &held);
  EXPECT_EQ(empty.maybe, 4);
  Primitives cleared;
  cleared.maybe.reset();
  type.move(&empty, &cleared);
  EXPECT_FALSE(empty.maybe.has_value());

  // construct gets raw bytes, unlike copy and move above, which get live objects. It needs the
  // struct's alignment and a matching destroy, as the string members own resources. EXPECT lets
  // the test reach destroy even if the check fails.
  alignas(Primitives) unsigned char storage[sizeof(Primitives)];
  type.construct(storage);
  EXPECT_EQ(reinterpret_cast<Primitives*>(storage)->text, "default");
  type.destroy(storage);
}

}  // namespace
}  // namespace reflection_test

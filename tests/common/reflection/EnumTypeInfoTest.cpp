/*
 * Checks the name tables built from enum declarations: lookup in both directions, explicit values,
 * and the type description that holds the table. The tests reach a table through one helper, which
 * registers the enum before fetching its detail. Registration may be repeated, and two tests check
 * that it keeps the table already built.
 */
#include "common/src/reflection/EnumTypeInfo.h"

#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "common/src/reflection/Registration.h"
#include "tests/common/reflection/TestTypes.h"

namespace reflection_test {

// Texts that carry explicit values in the forms the declaration allows.
QUILL_ENUM(Spacing, Tight=5, Loose = 7, Plain);

namespace {

using reflection::EnumTypeInfo;
using reflection::typeInfo;

// Registration comes first because the detail read on the next line is the table that it provides.
template <class E>
const EnumTypeInfo& namesOf() {
  reflection::registerEnum<E>();
  return typeInfo<E>().template detailAs<EnumTypeInfo>();
}

TEST(EnumTypeInfoTest, ValueWithoutEnumeratorIsInvalid) {
  EXPECT_EQ(namesOf<GameInstanceState>().nameOf(10), "Paused");
  EXPECT_EQ(namesOf<GameInstanceState>().nameOf(11), "INVALID");
  EXPECT_EQ(reflection::enumName(static_cast<ProductState>(-1)), "INVALID");
  EXPECT_EQ(reflection::enumName(static_cast<ProductState>(2)), "INVALID");
  EXPECT_EQ(reflection::enumName(ProductState::InstallProduct), "InstallProduct");
}

TEST(EnumTypeInfoTest, NameOfComparesTheLow32Bits) {
  // The argument is 4294967299; its low 32 bits are 3, the value of InstallProduct, so the set bit
  // 32 must not matter.
  EXPECT_EQ(namesOf<ProductState>().nameOf((std::int64_t{1} << 32) | 3), "InstallProduct");
}

struct ValueOfCase {
  std::string_view name;
  bool matches;
};

class EnumValueOfTest : public ::testing::TestWithParam<ValueOfCase> {};

TEST_P(EnumValueOfTest, MatchesWholeNamesIgnoringCase) {
  // Starts at a different enumerator than the one looked up, so a failed lookup that still wrote
  // to the target would show.
  ConfigurationSortMode target = ConfigurationSortMode::ByLastPlayed;
  EXPECT_EQ(namesOf<ConfigurationSortMode>().valueOf(&target, GetParam().name),
            GetParam().matches);
  EXPECT_EQ(target, GetParam().matches ? ConfigurationSortMode::ByName
                                       : ConfigurationSortMode::ByLastPlayed);
}

INSTANTIATE_TEST_SUITE_P(Names, EnumValueOfTest,
                         ::testing::Values(ValueOfCase{"ByName", true},
                                           ValueOfCase{"byname", true},
                                           ValueOfCase{"BYNAME", true},
                                           ValueOfCase{"ByName ", false},
                                           ValueOfCase{" ByName", false},
                                           ValueOfCase{"ByNam", false},
                                           ValueOfCase{"", false}));

TEST(EnumTypeInfoTest, ExplicitValuesComeFromTheDeclarationNotTheText) {
  // The null pointer only selects the overload by its type. The texts keep the declaration's
  // spelling, initialiser included, while the table below holds bare names.
  const auto& declaration = quillEnumDeclaration(static_cast<Spacing*>(nullptr));
  EXPECT_EQ(declaration.texts[0], std::string_view("Tight=5"));
  EXPECT_EQ(declaration.texts[1], std::string_view("Loose = 7"));
  const auto& names = namesOf<Spacing>().names();
  ASSERT_EQ(names.size(), 3U);
  EXPECT_EQ(names[0].name, "Tight");
  EXPECT_EQ(names[0].value, 5);
  EXPECT_EQ(names[1].name, "Loose");
  EXPECT_EQ(names[2].name, "Plain");
  // Plain has no value of its own and follows Loose = 7, so the compiler gives it 8.
  EXPECT_EQ(names[2].value, 8);
  EXPECT_EQ(declaration.values[2], Spacing::Plain);
  // Comparing addresses shows that asking again, which registers again, does not build a second
  // table.
  EXPECT_EQ(&namesOf<Spacing>().names(), &names);
  EXPECT_EQ(reflection::enumName(Spacing::Loose), "Loose");
}

// No enumerator has the value 2, so from index 2 on a position in the table differs from the
// value: the third entry holds 3.
TEST(EnumTypeInfoTest, NameTableOfProductStateSkipsTwo) {
  const auto& names = namesOf<ProductState>().names();
  ASSERT_EQ(names.size(), 4U);
  EXPECT_EQ(names[2].name, "InstallProduct");
  EXPECT_EQ(names[2].value, 3);
  ProductState target = ProductState::Idle;
  EXPECT_TRUE(namesOf<ProductState>().valueOf(&target, "pauseinstall"));
  EXPECT_EQ(target, ProductState::PauseInstall);
}

TEST(EnumTypeInfoTest, DescriptionOfTheEnum) {
  const EnumTypeInfo& names = namesOf<ConfigurationSortMode>();
  EXPECT_EQ(names.name(), "ConfigurationSortMode");
  EXPECT_EQ(&names.underlyingType(), &typeInfo<std::int32_t>());

  const auto& type = typeInfo<ConfigurationSortMode>();
  EXPECT_EQ(type.kind, reflection::TypeKind::Enum);
  EXPECT_EQ(type.size, 4U);
  EXPECT_EQ(type.alignment, 4U);
  const void* detail = type.detail;
  reflection::registerEnum<ConfigurationSortMode>();
  EXPECT_EQ(type.detail, detail);

  // Begins with the other enumerator so that construct() visibly overwrites it with the default.
  auto value = ConfigurationSortMode::ByName;
  type.construct(&value);
  EXPECT_EQ(value, ConfigurationSortMode::ByLastPlayed);
}

}  // namespace
}  // namespace reflection_test

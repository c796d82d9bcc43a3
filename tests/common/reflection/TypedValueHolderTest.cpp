/*
 * Checks the block that TypedValueHolder keeps for a value known only by its TypeInfo: it is
 * zeroed, aligned, constructed once and destroyed once. Hand-made descriptions record or count the
 * calls the holder makes, so the tests can see their order even when a construction throws. The
 * last test uses a real reflected struct.
 */
#include "common/src/reflection/TypedValueHolder.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/reflection/TypeInfo.h"
#include "tests/common/reflection/TestTypes.h"

namespace reflection_test {
namespace {

// A description whose operations record what they see, to check the holder's block.
template <std::size_t Size, std::size_t Alignment>
struct RecordingType {
  // The records are static and never cleared, so each test needs its own Size and Alignment pair
  // to get its own set: <24, 64> and <1, 1> here.
  static inline std::vector<std::vector<std::byte>> bytesAtConstruct;
  static inline std::vector<void*> constructed;
  static inline std::vector<void*> destroyed;

  static reflection::TypeInfo make() {
    reflection::TypeInfo type;
    // The bytes are copied before the first one is set to 0x5a. That mark would show up in the
    // next record if a reused block were not zeroed again.
    type.init(
        [](void* place) {
          const auto* bytes = static_cast<const std::byte*>(place);
          bytesAtConstruct.emplace_back(bytes, bytes + Size);
          constructed.push_back(place);
          static_cast<std::byte*>(place)[0] = std::byte{0x5a};
        },
        [](void* place) { destroyed.push_back(place); }, [](void*, const void*) {},
        [](void*, void*) {}, reflection::TypeKind::Primitive, nullptr, Size, Alignment);
    return type;
  }
};

TEST(TypedValueHolderTest, ConstructsInZeroedAlignedStorageAndDestroysOnce) {
  using Recorded = RecordingType<24, 64>;
  const reflection::TypeInfo type = Recorded::make();
  void* object = nullptr;
  {
    const TypedValueHolder holder(type);
    object = holder.object();
    ASSERT_NE(object, nullptr);
    // 64 is more than plain operator new usually guarantees, so the description's alignment has to
    // be honoured.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(object) % 64, 0U);
    ASSERT_EQ(Recorded::constructed, std::vector<void*>{object});
    EXPECT_EQ(Recorded::bytesAtConstruct.front(), std::vector<std::byte>(24, std::byte{0}));
    EXPECT_TRUE(Recorded::destroyed.empty());
  }
  // The object is gone by now; only its address is compared.
  EXPECT_EQ(Recorded::destroyed, std::vector<void*>{object});
}

TEST(TypedValueHolderTest, AllocateAgainDestroysTheOldValueFirst) {
  using Recorded = RecordingType<1, 1>;
  const reflection::TypeInfo type = Recorded::make();
  TypedValueHolder holder(type);
  void* first = holder.object();
  holder.allocate();
  // Checked while the holder is alive, so the list has the first value only; the second joins it
  // when the holder is destroyed.
  EXPECT_EQ(Recorded::destroyed, std::vector<void*>{first});
  ASSERT_EQ(Recorded::bytesAtConstruct.size(), 2U);
  EXPECT_EQ(Recorded::bytesAtConstruct[1], std::vector<std::byte>{std::byte{0}});
}

// Counts of a description whose second construction throws.
struct Failing {
  static inline int constructions = 0;
  static inline int destructions = 0;
};

TEST(TypedValueHolderTest, ConstructionThatThrowsLeavesNothingToDestroy) {
  reflection::TypeInfo type;
  type.init(
      [](void*) {
        // The holder's own constructor makes the first call and succeeds; allocate makes the
        // second, which throws.
        if (++Failing::constructions > 1)
          throw std::bad_alloc();
      },
      [](void*) { ++Failing::destructions; }, [](void*, const void*) {}, [](void*, void*) {},
      reflection::TypeKind::Primitive, nullptr, 8, 8);
  {
    TypedValueHolder holder(type);
    EXPECT_THROW(holder.allocate(), std::bad_alloc);
    EXPECT_EQ(holder.object(), nullptr);
    EXPECT_EQ(Failing::destructions, 1);  // the first value, before the second construct
  }
  // The holder's destructor has run by now with a null object, and the count must not have risen.
  EXPECT_EQ(Failing::destructions, 1);
}

TEST(TypedValueHolderTest, HoldsAReflectedStructWithItsDefaults) {
  // Constructing a Resolution fills its description, from which the holder takes size and
  // operations.
  const Resolution registers;
  const TypedValueHolder holder(reflection::typeInfo<Resolution>());
  const auto* resolution = static_cast<const Resolution*>(holder.object());
  EXPECT_EQ(resolution->width, 854U);
  EXPECT_EQ(resolution->height, 480U);
}

}  // namespace
}  // namespace reflection_test

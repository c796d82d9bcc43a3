/*
 * Checks that reflection::writeJson gives, byte for byte, the text that JsonCpp's styled writer
 * prints for the tree reflection::toJson builds from the same value. Two helpers produce those
 * texts from a type description and an untyped pointer, and a macro compares them for one object.
 * The values come either from a random filler, which walks a type's description and sets whatever
 * it finds there, or from tests that set chosen edge cases by hand. The comparison shows that the
 * two writers agree, not what the text is; the one literal expectation is for a struct that was
 * never constructed.
 */
#include "common/src/reflection/JsonStreamWrite.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/TypedValueHolder.h"
#include "tests/common/reflection/TestTypes.h"

// The streaming writer against toJson written by Json::StyledStreamWriter("  "): the bytes must
// be the same for every value.
namespace reflection_test {
namespace {

using reflection::TypeInfo;
using reflection::TypeKind;
using reflection::typeInfo;

// The reference text: the whole value becomes a Json::Value first, and only then is it printed,
// with two spaces per level. The pointer must point at a live object of exactly the described
// type, as nothing here can check it.
std::string styled(const TypeInfo& type, const void* object) {
  std::ostringstream out;
  Json::StyledStreamWriter("  ").write(out, reflection::toJson(type, object));
  return out.str();
}

std::string streamed(const TypeInfo& type, const void* object) {
  std::ostringstream out;
  reflection::writeJson(out, type, object);
  return out.str();
}

// The last argument is pasted after <<, so it may be a chain such as "tree " << round. A type
// argument with a comma in its template list needs its own parentheses, or the preprocessor splits
// it in two.
#define EXPECT_SAME_TEXT(type, object, what)                  \
  do {                                                        \
    const std::string expected = styled(type, object);        \
    const std::string actual = streamed(type, object);        \
    EXPECT_EQ(actual, expected) << "for " << what;            \
  } while (false)

// Low is 0, Middle 5 and High 6, which leaves the gap from 1 to 4 for values that have no name but
// lie between two that do.
QUILL_ENUM(Tone, Low, Middle = 5, High);

// No fields: writes as an empty object.
struct Nothing : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Nothing);
};

// Has a field for each type that fillPrimitive handles, and an enum and an optional besides. A
// primitive type added to one should be added to the other, or the random values will not cover
// it.
struct Leaf : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Leaf);
  std::string text;
  QUILL_FIELD(text);
  double ratio = 0;
  QUILL_FIELD(ratio);
  float fraction = 0;
  QUILL_FIELD(fraction);
  char letter = 0;
  QUILL_FIELD(letter);
  int8_t i8 = 0;
  QUILL_FIELD(i8);
  uint8_t u8 = 0;
  QUILL_FIELD(u8);
  int16_t i16 = 0;
  QUILL_FIELD(i16);
  uint16_t u16 = 0;
  QUILL_FIELD(u16);
  int32_t i32 = 0;
  QUILL_FIELD(i32);
  uint32_t u32 = 0;
  QUILL_FIELD(u32);
  int64_t i64 = 0;
  QUILL_FIELD(i64);
  uint64_t u64 = 0;
  QUILL_FIELD(u64);
  bool flag = false;
  QUILL_FIELD(flag);
  Tone tone = Tone::Low;
  QUILL_FIELD(tone);
  std::optional<std::string> note;
  QUILL_FIELD(note);
};

// Sets up a key clash with Node: shared is a string here and an int32_t there. With "s" here and 3
// in Node the key holds "s"; with nothing here it is left to Node's 3, so even the JSON type under
// the key varies.
struct NodeBase : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(NodeBase);
  uint64_t size = 0;
  QUILL_FIELD(size);
  std::optional<std::string> shared;
  QUILL_FIELD(shared);
};

// Combines containers, optionals and structs in the nestings where layout can differ: empty
// objects and empty maps as array elements, nulls inside arrays, maps and sets, and arrays within
// arrays.
struct Node : NodeBase {
  QUILL_REFLECTED_STRUCT(Node, NodeBase);
  // The base's key too: the base's value, assigned later, holds the key whenever it is set.
  std::optional<int32_t> shared;
  QUILL_FIELD(shared);
  std::vector<Leaf> leaves;
  QUILL_FIELD(leaves);
  std::map<std::string, Leaf> named;
  QUILL_FIELD(named);
  std::vector<int64_t> numbers;
  QUILL_FIELD(numbers);
  std::vector<double> ratios;
  QUILL_FIELD(ratios);
  std::vector<std::string> words;
  QUILL_FIELD(words);
  std::vector<bool> bits;
  QUILL_FIELD(bits);
  std::set<std::string> tags;
  QUILL_FIELD(tags);
  std::set<Tone> tones;
  QUILL_FIELD(tones);
  // An empty optional orders before every number, so a null, when the set has one, is its first
  // element.
  std::set<std::optional<int32_t>> maybeNumbers;
  QUILL_FIELD(maybeNumbers);
  std::vector<std::optional<std::string>> gaps;
  QUILL_FIELD(gaps);
  std::vector<std::vector<uint16_t>> grid;
  QUILL_FIELD(grid);
  std::vector<std::map<std::string, int32_t>> rows;
  QUILL_FIELD(rows);
  std::map<std::string, std::map<std::string, std::optional<bool>>> table;
  QUILL_FIELD(table);
  std::map<std::string, std::vector<std::string>> lists;
  QUILL_FIELD(lists);
  // Can be empty outside, or hold an inner optional that is itself empty. These are different C++
  // values, though neither has a number to write.
  std::optional<std::optional<uint8_t>> nested;
  QUILL_FIELD(nested);
  std::optional<Leaf> single;
  QUILL_FIELD(single);
  std::vector<std::vector<Leaf>> layers;
  QUILL_FIELD(layers);
  std::vector<Nothing> nothings;
  QUILL_FIELD(nothings);
  std::optional<Nothing> nothing;
  QUILL_FIELD(nothing);
};

// Reaches Node through a vector, an optional and a map, each time at the same depth, which the
// element counts of RandomFiller rely on.
struct Tree : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Tree);
  std::vector<Node> nodes;
  QUILL_FIELD(nodes);
  std::optional<Node> root;
  QUILL_FIELD(root);
  std::map<std::string, Node> byName;
  QUILL_FIELD(byName);
  Nothing empty;
  QUILL_FIELD(empty);
};

// Fills any described value at random: containers of 0, 1, a few or about the one-line limit
// of elements, strings of every escape class and length, numbers at their limits.
class RandomFiller {
 public:
  explicit RandomFiller(std::uint32_t seed) : random_(seed) {}

  // Recurses along the type description, adding one to depth for each struct, container or
  // optional entered. From a Tree at 0, the field nodes is at 1, each Node at 2 and the members of
  // a Node at 3. Depth only limits how much is generated; the recursion ends because the types
  // themselves do.
  void fill(const TypeInfo& type, void* object, int depth) {
    switch (type.kind) {
      case TypeKind::Primitive:
        fillPrimitive(type, object);
        return;
      case TypeKind::Enum:
        // Declared names, values between them and past them ("INVALID").
        *static_cast<std::int32_t*>(object) = pick(-1, 8);
        return;
      case TypeKind::Optional: {
        const auto& detail = type.detailAs<reflection::OptionalTypeInfo>();
        // One optional in three is left empty, and below depth 4 all are: one at depth 4 can still
        // hold a value, one at depth 5 cannot.
        if (pick(0, 2) == 0 || depth > 4) {
          detail.reset(object);
        } else {
          detail.emplace(object);
          fill(*detail.element, detail.value(object), depth + 1);
        }
        return;
      }
      case TypeKind::Struct:
        for (const auto* table = type.detailAs<reflection::StructTypeInfo>().fields;
             table != nullptr; table = table->base) {
          // Offsets of base fields are applied to the same object pointer as those of the struct's
          // own fields. Both fields named shared in a Node are therefore filled, each in its own
          // place.
          for (const reflection::FieldInfo& field : table->fields)
            fill(*field.type, static_cast<char*>(object) + field.offset, depth + 1);
        }
        return;
      case TypeKind::Vector: {
        const auto& detail = type.detailAs<reflection::VectorTypeInfo>();
        const std::size_t count = elementCount(depth);
        detail.resize(object, count);
        for (std::size_t index = 0; index < count; ++index) {
          // std::vector<bool> packs its elements into bits, so there is no bool whose address
          // could be passed to fill. The element is set through the real vector type instead.
          if (detail.element == &typeInfo<bool>())
            (*static_cast<std::vector<bool>*>(object))[index] = pick(0, 1) == 1;
          else
            fill(*detail.element, detail.elementAt(object, index), depth + 1);
        }
        return;
      }
      case TypeKind::StringMap: {
        const auto& detail = type.detailAs<reflection::MapTypeInfo>();
        for (std::size_t count = elementCount(depth); count > 0; --count) {
          // The tree writer cuts a key at a NUL byte, this writer does not (tested apart).
          const std::string key = text(false);
          // text() can return the same key twice, the empty one above all, and the entry is then
          // filled again. The map may end up with fewer entries than the count drawn.
          detail.insertDefault(object, key);
          fill(*detail.element, detail.find(object, key), depth + 1);
        }
        return;
      }
      case TypeKind::Set: {
        const auto& detail = type.detailAs<reflection::SetTypeInfo>();
        // Elements of a std::set cannot be changed in place, so each one is filled in this holder
        // and then inserted. Equal elements collapse: a set of Tone holds at most ten, the values
        // -1 to 8, even when 27 are drawn.
        TypedValueHolder element(*detail.element);
        for (std::size_t count = elementCount(depth); count > 0; --count) {
          element.allocate();
          fill(*detail.element, element.object(), depth + 1);
          detail.insert(object, element.object());
        }
        return;
      }
    }
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // At depth 3 two draws in five give 20 to 27 elements, and the rest give none, one or 2 to 5.
  // Past depth 6 there is at most one, which keeps nested containers from multiplying the size of
  // the document.
  std::size_t elementCount(int depth) {
    if (depth > 6)
      return static_cast<std::size_t>(pick(0, 1));
    switch (pick(0, 4)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return static_cast<std::size_t>(pick(2, 5));
      default:
        // Around 25 elements, where an array of scalars stops fitting on one line: for the
        // members of a node, so that a tree stays a few thousand lines long.
        return static_cast<std::size_t>(depth == 3 ? pick(20, 27) : pick(2, 5));
    }
  }

  // Joins up to four pieces, so an escape, a multi-byte character and a broken UTF-8 sequence can
  // stand side by side. The pieces are C strings and cannot contain a NUL, which is why it is
  // appended as a char; the run of x after it can leave it in the middle of the string.
  std::string text(bool mayHoldNul = true) {
    static const char* const kPieces[] = {
        "a", "word", "\"", "\\", "/", "\b\f\n\r\t", "\x01", "\x1f", "\x7f", "\xc3\xa9",
        "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\xc3", "\xed\xa0\x80", " ", "{}[],:"};
    std::string result;
    for (int pieces = pick(0, 4); pieces > 0; --pieces)
      result += kPieces[pick(0, static_cast<int>(std::size(kPieces)) - 1)];
    if (mayHoldNul && pick(0, 9) == 0)
      result += '\0';
    if (pick(0, 3) == 0)
      result.append(static_cast<std::size_t>(pick(0, 70)), 'x');
    return result;
  }

  // Draws as long long because the standard distribution is not defined for character-sized types.
  // The small values wrap for unsigned types: -3 becomes 253 as a uint8_t. The upper bound is
  // capped at the largest long long, so a 64-bit unsigned T would not get random values above
  // that.
  template <class T>
  T integer() {
    using Limits = std::numeric_limits<T>;
    switch (pick(0, 3)) {
      case 0:
        return Limits::min();
      case 1:
        return Limits::max();
      case 2:
        return static_cast<T>(pick(-3, 3));
      default:
        return std::uniform_int_distribution<long long>(
            static_cast<long long>(Limits::min()),
            static_cast<long long>(std::min<unsigned long long>(
                Limits::max(), std::numeric_limits<long long>::max())))(random_);
    }
  }

  // Half the draws are special values, among them both zeros, subnormals, infinities and NaN. The
  // others scale a fraction by a random power of two, spreading them over the exponent range
  // instead of crowding near the largest numbers; at 1023 the result is still finite.
  double real() {
    static const double kSpecial[] = {0.0,
                                      -0.0,
                                      0.1,
                                      -2.5,
                                      1.0 / 3.0,
                                      1e300,
                                      -1e-300,
                                      5e-324,
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::min(),
                                      9007199254740993.0,
                                      1e21,
                                      123456789012345678.0,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
    if (pick(0, 1) == 0)
      return kSpecial[pick(0, static_cast<int>(std::size(kSpecial)) - 1)];
    return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random_), pick(-1070, 1023));
  }

  // Each branch writes through the exact type described, as char, int8_t and uint8_t are three
  // distinct types. A primitive without a branch keeps the value it had. For uint64_t, half the
  // draws are the maximum or one less, and the others convert an int64_t, whose negative values
  // land in the upper half of the range.
  void fillPrimitive(const TypeInfo& type, void* object) {
    if (reflection::describes<std::string>(type))
      *static_cast<std::string*>(object) = text();
    else if (reflection::describes<bool>(type))
      *static_cast<bool*>(object) = pick(0, 1) == 1;
    else if (reflection::describes<double>(type))
      *static_cast<double*>(object) = real();
    else if (reflection::describes<float>(type))
      *static_cast<float*>(object) = static_cast<float>(real());
    else if (reflection::describes<char>(type))
      *static_cast<char*>(object) = integer<char>();
    else if (reflection::describes<std::int8_t>(type))
      *static_cast<std::int8_t*>(object) = integer<std::int8_t>();
    else if (reflection::describes<std::uint8_t>(type))
      *static_cast<std::uint8_t*>(object) = integer<std::uint8_t>();
    else if (reflection::describes<std::int16_t>(type))
      *static_cast<std::int16_t*>(object) = integer<std::int16_t>();
    else if (reflection::describes<std::uint16_t>(type))
      *static_cast<std::uint16_t*>(object) = integer<std::uint16_t>();
    else if (reflection::describes<std::int32_t>(type))
      *static_cast<std::int32_t*>(object) = integer<std::int32_t>();
    else if (reflection::describes<std::uint32_t>(type))
      *static_cast<std::uint32_t*>(object) = integer<std::uint32_t>();
    else if (reflection::describes<std::int64_t>(type))
      *static_cast<std::int64_t*>(object) = integer<std::int64_t>();
    else if (reflection::describes<std::uint64_t>(type))
      *static_cast<std::uint64_t*>(object) =
          pick(0, 1) == 0 ? std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(pick(0, 1))
                          : static_cast<std::uint64_t>(integer<std::int64_t>());
  }

  // One generator serves all draws, so every value depends on the draws before it. Adding a field
  // or a pick changes all later values even with the same seed, and another standard library may
  // turn the same seed into different ones.
  std::mt19937 random_;
};

TEST(JsonStreamWriteTest, RandomNestedValuesWriteTheSameBytes) {
  RandomFiller filler(20261221);
  for (int round = 0; round < 300; ++round) {
    Tree tree;
    filler.fill(typeInfo<Tree>(), &tree, 0);
    EXPECT_SAME_TEXT(typeInfo<Tree>(), &tree, "tree " << round);
    Node node;
    // Starts at 2, the depth a Node has inside a Tree, so that its members are again at depth 3
    // and can get the long arrays.
    filler.fill(typeInfo<Node>(), &node, 2);
    EXPECT_SAME_TEXT(typeInfo<Node>(), &node, "node " << round);
  }
}

TEST(JsonStreamWriteTest, ModelShapedRecordsWriteTheSameBytes) {
  Primitives defaults;
  Primitives limits;
  limits.flag = false;
  limits.character = std::numeric_limits<char>::min();
  limits.i8 = std::numeric_limits<int8_t>::min();
  limits.u8 = std::numeric_limits<uint8_t>::max();
  limits.i16 = std::numeric_limits<int16_t>::min();
  limits.u16 = std::numeric_limits<uint16_t>::max();
  limits.i32 = std::numeric_limits<int32_t>::min();
  limits.u32 = std::numeric_limits<uint32_t>::max();
  limits.i64 = std::numeric_limits<int64_t>::min();
  limits.u64 = std::numeric_limits<uint64_t>::max();
  limits.f = -0.0F;
  limits.d = 1e-310;
  // The length is passed because construction from a plain C string would stop at the NUL.
  limits.text = std::string("quote \" back \\ nul \0 tab \t \xe2\x82\xac", 26);
  limits.state = static_cast<GameInstanceState>(99);
  limits.maybe = std::numeric_limits<int64_t>::max();
  limits.maybeText = std::nullopt;

  Containers empty;
  Containers filled;
  filled.names = {"one", "two"};
  filled.bits = {true, false, true};
  // Inserted out of order on purpose of the comparison: std::map iterates by key, so "a" comes
  // before "b" in both texts.
  filled.downloads["b"].sha1 = "ab";
  filled.downloads["a"].url = "https://example.invalid/x";
  filled.notes["gone"] = std::nullopt;
  filled.notes["kept"] = "note";
  filled.issues = {GameVersionIssue::modded, GameVersionIssue::needs_download};
  filled.resolution = Resolution();
  filled.arguments.resize(2);
  filled.arguments[1].value = {"--width", "854"};
  filled.assetIndex = AssetIndexDescriptor();
  filled.assetIndex->path = "indexes/3.json";
  filled.sorting = ConfigurationSortMode::ByName;

  // A map that has an entry but no value in it, the case between the empty map and the mixed one
  // above.
  Containers onlyNullNotes;
  onlyNullNotes.notes["a"] = std::nullopt;

  EXPECT_SAME_TEXT(typeInfo<Primitives>(), &defaults, "default primitives");
  EXPECT_SAME_TEXT(typeInfo<Primitives>(), &limits, "primitives at their limits");
  EXPECT_SAME_TEXT(typeInfo<Containers>(), &empty, "empty containers");
  EXPECT_SAME_TEXT(typeInfo<Containers>(), &filled, "filled containers");
  EXPECT_SAME_TEXT(typeInfo<Containers>(), &onlyNullNotes, "a map of nulls");
  const AssetIndexDescriptor asset;
  EXPECT_SAME_TEXT(typeInfo<AssetIndexDescriptor>(), &asset, "two bases");
  const Nothing nothing;
  EXPECT_SAME_TEXT(typeInfo<Nothing>(), &nothing, "a struct without fields");
}

TEST(JsonStreamWriteTest, ArraysAroundTheOneLineLimitWriteTheSameBytes) {
  reflection::registerType<std::vector<std::string>>();
  reflection::registerType<std::vector<std::vector<int64_t>>>();
  reflection::registerType<std::vector<Nothing>>();
  // Whether an array stays on one line depends on its element count and on its width, so both are
  // swept: 27 counts by 73 lengths make 1971 arrays of words. The switch comes at a shorter word
  // length as the count grows.
  for (std::size_t count = 1; count <= 27; ++count) {
    for (std::size_t length = 0; length <= 72; ++length) {
      const std::vector<std::string> words(count, std::string(length, 'w'));
      EXPECT_SAME_TEXT(typeInfo<std::vector<std::string>>(), &words,
                       count << " words of " << length);
    }
    const std::vector<std::vector<int64_t>> empties(count);
    EXPECT_SAME_TEXT(typeInfo<std::vector<std::vector<int64_t>>>(), &empties,
                     count << " empty arrays");
    // A single non-empty child forces the outer array onto several lines. Being last, it is found
    // only after all the empty ones, so the layout cannot be settled from the first elements.
    std::vector<std::vector<int64_t>> oneFilled(count);
    oneFilled.back().push_back(1);
    EXPECT_SAME_TEXT(typeInfo<std::vector<std::vector<int64_t>>>(), &oneFilled,
                     count << " arrays, the last filled");
    const std::vector<Nothing> nothings(count);
    EXPECT_SAME_TEXT(typeInfo<std::vector<Nothing>>(), &nothings, count << " empty objects");
  }
}

TEST(JsonStreamWriteTest, RootsOfEveryKindWriteTheSameBytes) {
  reflection::registerType<std::map<std::string, std::optional<std::string>>>();
  reflection::registerType<std::optional<std::string>>();
  reflection::registerType<double>();
  reflection::registerType<Tone>();
  reflection::registerType<std::vector<std::string>>();
  const std::map<std::string, std::optional<std::string>> nullMap = {{"a", std::nullopt}};
  EXPECT_SAME_TEXT((typeInfo<std::map<std::string, std::optional<std::string>>>()), &nullMap,
                   "a map of nulls");
  const std::optional<std::string> none;
  EXPECT_SAME_TEXT(typeInfo<std::optional<std::string>>(), &none, "an empty optional");
  // Compares equal to 0.0, so only the text can show whether the sign was kept.
  const double negativeZero = -0.0;
  EXPECT_SAME_TEXT(typeInfo<double>(), &negativeZero, "negative zero");
  const Tone tone = Tone::High;
  EXPECT_SAME_TEXT(typeInfo<Tone>(), &tone, "an enum");
  const std::string text = "\x01 \xf0\x9f\x98\x80";
  EXPECT_SAME_TEXT(typeInfo<std::string>(), &text, "a string");

  // Local to this test, so no other code can construct one. The zeroed storage has the right size
  // and alignment, but no constructor ever runs on it, and the default member initializer does not
  // either.
  struct NeverBuilt : reflection::ReflectedStruct {
    QUILL_REFLECTED_STRUCT(NeverBuilt);
    int32_t value = 0;
    QUILL_FIELD(value);
  };
  alignas(NeverBuilt) unsigned char storage[sizeof(NeverBuilt)] = {};
  EXPECT_SAME_TEXT(typeInfo<NeverBuilt>(), storage, "a struct never constructed");
  // Pins the text itself, since the comparison above would also pass if both writers changed in
  // the same way.
  EXPECT_EQ(streamed(typeInfo<NeverBuilt>(), storage), "null\n");

  // Past the writer's block size.
  const std::vector<std::string> many(20000, "a line of some length");
  // The strings alone come to 20000 times 21, or 420000 characters, before quotes, commas and
  // indentation.
  EXPECT_SAME_TEXT(typeInfo<std::vector<std::string>>(), &many, "a long document");
}

// Covers the overload that takes the struct itself and finds the description from its static type;
// the other tests pass the description explicitly.
TEST(JsonStreamWriteTest, TypedFormWritesTheStructsDescription) {
  Containers record;
  record.names = {"x"};
  std::ostringstream out;
  reflection::writeJson(out, record);
  EXPECT_EQ(out.str(), styled(typeInfo<Containers>(), &record));
}

}  // namespace
}  // namespace reflection_test

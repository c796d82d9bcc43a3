/*
 * Holds ready-made records whose default values sit at the edges of what a conversion to page
 * values must handle. Record covers the field kinds, while WithNan and Unplain keep apart the
 * values that compare or convert unusually.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/reflection/ReflectedField.h"

// Reflected values of every kind the page gets, for the tests of their page form.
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
  // 4294967295 does not fit a signed 32-bit integer.
  std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
  QUILL_FIELD(big, "big");
  // 2^53 + 1 is the first whole number a double cannot hold: as a script number, 9007199254740993
  // would become 9007199254740992.
  std::int64_t huge = (std::int64_t{1} << 53) + 1;
  QUILL_FIELD(huge, "huge");
  // Widened to double this is about 0.100000001490116, not 0.1.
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
  // std::vector<bool> hands out proxy objects instead of bool references, so code written for
  // other vectors may not fit it.
  std::vector<bool> bits = {true, false};
  QUILL_FIELD(bits, "bits");
  std::optional<std::string> note;
  QUILL_FIELD(note, "note");
  std::map<std::string, Inner> byKey;
  QUILL_FIELD(byKey, "byKey");
  // Iterates as 1, 2, whatever the order written here.
  std::set<std::int32_t> ids = {2, 1};
  QUILL_FIELD(ids, "ids");
  std::vector<std::optional<std::int32_t>> maybe = {1};
  QUILL_FIELD(maybe, "maybe");
};

struct WithNan : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(WithNan);
  // NaN is unequal even to itself, so a comparison with == sees a difference between two copies of
  // this record, though the field beside it is equal.
  double nan = std::nan("");
  QUILL_FIELD(nan, "nan");
  std::int32_t same = 1;
  QUILL_FIELD(same, "same");
};

// Values that JSON text cannot carry.
struct Unplain : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Unplain);
  float infinite = std::numeric_limits<float>::infinity();
  QUILL_FIELD(infinite, "infinite");
  std::vector<std::optional<std::int32_t>> maybe = {1, std::nullopt};
  QUILL_FIELD(maybe, "maybe");
  // Assigning to "__proto__" on an ordinary script object sets its prototype and creates no
  // member, so such a key is easily lost.
  std::map<std::string, std::int32_t> byName = {{"__proto__", 1}, {"plain", 2}};
  QUILL_FIELD(byName, "byName");
};

}  // namespace conversion_test

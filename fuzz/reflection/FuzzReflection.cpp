// Arbitrary bytes through parseJson and fromJson into a nested record of every kind; whatever
// was read must write, read back without errors and write the same again, and the streaming
// writer must give exactly the bytes of toJson through the styled writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <json/writer.h>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonStreamWrite.h"
#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/reflection/ReflectedField.h"

namespace fuzzing {

QUILL_ENUM(Mode, First, Second = 5, Third);

struct Leaf : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Leaf);
  std::string text;
  QUILL_FIELD(text);
  int8_t small = 0;
  QUILL_FIELD(small);
  uint16_t port = 0;
  QUILL_FIELD(port);
  float ratio = 0;
  QUILL_FIELD(ratio);
  Mode mode = Mode::First;
  QUILL_FIELD(mode);

  static void fromString(Leaf& target, const std::string& text) {
    Leaf fresh;
    fresh.text = text;
    target = std::move(fresh);
  }
};

struct Base : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Base);
  uint64_t size = 0;
  QUILL_FIELD(size);
  std::optional<std::string> url;
  QUILL_FIELD(url, "url", [](reflection::FieldInfo& field) { field.alternativeName = "href"; });
};

struct Middle : Base {
  QUILL_REFLECTED_STRUCT(Middle, Base);
  std::vector<Leaf> leaves;
  QUILL_FIELD(leaves);
  std::map<std::string, Leaf> named;
  QUILL_FIELD(named);
  std::vector<bool> bits;
  QUILL_FIELD(bits);
  char letter = 0;
  QUILL_FIELD(letter);
};

struct Root : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Root);
  int32_t version = 0;
  QUILL_FIELD(version);
  uint32_t count = 0;
  QUILL_FIELD(count);
  int64_t stamp = 0;
  QUILL_FIELD(stamp);
  double progress = 0;
  QUILL_FIELD(progress);
  bool enabled = false;
  QUILL_FIELD(enabled);
  std::optional<Middle> middle;
  QUILL_FIELD(middle);
  std::map<std::string, std::vector<std::optional<int16_t>>> table;
  QUILL_FIELD(table);
  std::set<Mode> modes;
  QUILL_FIELD(modes);
  // Not a list of maps: an empty map writes as null, which a list keeps and cannot read back.
  std::map<std::string, std::map<std::string, std::string>> rows;
  QUILL_FIELD(rows);
  std::optional<std::optional<uint8_t>> nested;
  QUILL_FIELD(nested);
};

}  // namespace fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reflection::JsonErrors errors([] { return std::string("input"); });
  fuzzing::Root first;
  reflection::fromJsonText(reflection::typeInfo<fuzzing::Root>(), &first,
                           reinterpret_cast<const char*>(data), size, errors);

  const Json::Value written = reflection::toJson(first);
  std::ostringstream text;
  Json::StyledStreamWriter("  ").write(text, written);
  std::ostringstream streamed;
  reflection::writeJson(streamed, first);
  if (streamed.str() != text.str())
    std::abort();

  reflection::JsonErrors again([] { return std::string("written"); });
  fuzzing::Root second;
  Json::Value copy = written;
  reflection::fromJson(second, copy, again);
  if (again.hasErrors() || reflection::toJson(second) != written)
    std::abort();
  return 0;
}

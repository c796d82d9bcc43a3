// Arbitrary bytes through parseJson and fromJson into a nested record of every kind and into one
// of the real model records (chosen by the first byte); whatever was read must write, read back
// from the written text without errors and write the same again, and the streaming writer must
// give exactly the bytes of toJson through the styled writer (map keys holding a NUL byte aside,
// which only the streaming writer writes whole).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <json/writer.h>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonStreamWrite.h"
#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/model/Versions.h"
#include "launcher/core/model/quillmere_java/AssetIndexFile.h"
#include "launcher/core/model/quillmere_java/GameVersionManifest.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/Skins.h"
#include "launcher/core/model/quillmere_java/ToplevelManifestFile.h"
#include "launcher/core/model/quillmere_java/Users.h"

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
  std::map<std::string, std::map<std::string, std::string>> rows;
  QUILL_FIELD(rows);
  std::vector<std::map<std::string, int32_t>> columns;  // an empty map in a list is null
  QUILL_FIELD(columns);
  std::optional<std::optional<uint8_t>> nested;
  QUILL_FIELD(nested);
};

// What was read into `first` reads back from its written text without errors as itself, and
// writes the same text again; when the input holds no NUL byte (which only the streaming writer
// writes whole in a map key) both writers agree.
template <class S>
void checkRoundTrip(const S& first, bool mayHoldNul) {
  const Json::Value written = reflection::toJson(first);
  std::ostringstream streamed;
  reflection::writeJson(streamed, first);
  const std::string text = streamed.str();
  if (!mayHoldNul) {
    std::ostringstream tree;
    Json::StyledStreamWriter("  ").write(tree, written);
    if (tree.str() != text)
      std::abort();
  }
  reflection::JsonErrors again([] { return std::string("written"); });
  S second;
  reflection::fromJsonText(reflection::typeInfo<S>(), &second, text.data(), text.size(), again);
  if (again.hasErrors())
    std::abort();
  std::ostringstream rewritten;
  reflection::writeJson(rewritten, second);
  if (rewritten.str() != text || reflection::toJson(second) != written)
    std::abort();
}

template <class S>
void readAndCheck(const char* text, std::size_t size) {
  reflection::JsonErrors errors([] { return std::string("input"); });
  S first;
  reflection::fromJsonText(reflection::typeInfo<S>(), &first, text, size, errors);
  const std::string_view bytes(text, size);
  checkRoundTrip(first, bytes.find('\0') != bytes.npos || bytes.find("\\u0000") != bytes.npos);
}

using ModelReader = void (*)(const char* text, std::size_t size);

constexpr ModelReader kModelReaders[] = {
    &readAndCheck<model::LauncherSettings>,
    &readAndCheck<model::quillmere_java::LauncherProfilesFile>,
    &readAndCheck<model::quillmere_java::GameVersionManifestFile>,
    &readAndCheck<model::quillmere_java::ToplevelManifestFile>,
    &readAndCheck<model::quillmere_java::GameVersions>,
    &readAndCheck<model::quillmere_java::Users>,
    &readAndCheck<model::quillmere_java::Skins>,
    &readAndCheck<model::quillmere_java::AssetIndexFile>,
    &readAndCheck<model::ProductInfo>,
    &readAndCheck<model::DownloadQueue>,
    &readAndCheck<model::GameInstances>,
    &readAndCheck<model::TreatmentTags>,
    &readAndCheck<model::PersistentProductStates>,
    &readAndCheck<model::Versions>,
    &readAndCheck<model::SystemInfo>,
};

}  // namespace fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  model::registerModelTypes();  // the version-file records' pre-read steps
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  fuzzing::readAndCheck<fuzzing::Root>(text, size);
  if (size > 0) {
    const std::size_t choice = data[0] % std::size(fuzzing::kModelReaders);
    fuzzing::kModelReaders[choice](text + 1, size - 1);
  }
  return 0;
}

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/reflection/ReflectedField.h"

// Reflected types shaped like the model records, shared by the reflection tests.
namespace reflection_test {

QUILL_ENUM(GameInstanceState, Waiting, Downloading, LaunchFailed, Ready, Running, Ended, Crashed,
           InstallFailed, UpdateFailed, Cancelled, Paused);
QUILL_ENUM(ProductState, Idle = 0, UpdateProductInfo = 1, InstallProduct = 3, PauseInstall = 4);
QUILL_ENUM(ConfigurationSortMode, ByLastPlayed, ByName);
QUILL_ENUM(GameVersionIssue, needs_download, modded, not_compliant, system_incompatible);

namespace nested::deeper {

struct Resolution : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Resolution);
  uint32_t width = 854;
  QUILL_FIELD(width, "width");
  uint32_t height = 480;
  QUILL_FIELD(height, "height");
};

}  // namespace nested::deeper

using nested::deeper::Resolution;

// One field of every primitive type, each with a default that no test input produces.
struct Primitives : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Primitives);
  bool flag = true;
  QUILL_FIELD(flag, "flag");
  char character = 'c';
  QUILL_FIELD(character, "character");
  int8_t i8 = 11;
  QUILL_FIELD(i8, "i8");
  uint8_t u8 = 12;
  QUILL_FIELD(u8, "u8");
  int16_t i16 = 13;
  QUILL_FIELD(i16, "i16");
  uint16_t u16 = 14;
  QUILL_FIELD(u16, "u16");
  int32_t i32 = 15;
  QUILL_FIELD(i32, "i32");
  uint32_t u32 = 16;
  QUILL_FIELD(u32, "u32");
  int64_t i64 = 17;
  QUILL_FIELD(i64, "i64");
  uint64_t u64 = 18;
  QUILL_FIELD(u64, "u64");
  float f = 0.5F;
  QUILL_FIELD(f, "f");
  double d = 0.25;
  QUILL_FIELD(d, "d");
  std::string text = "default";
  QUILL_FIELD(text, "text");
  GameInstanceState state = GameInstanceState::Ready;
  QUILL_FIELD(state, "state");
  std::optional<int64_t> maybe;
  QUILL_FIELD(maybe, "maybe");
  std::optional<std::string> maybeText = "held";
  QUILL_FIELD(maybeText, "maybeText");
};

struct Downloadable : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Downloadable);
  std::string sha1;
  QUILL_FIELD(sha1, "sha1");
  uint64_t size = 0;
  QUILL_FIELD(size, "size");
  std::string url;
  QUILL_FIELD(url, "url");
};

struct GameFileDownloadable : Downloadable {
  QUILL_REFLECTED_STRUCT(GameFileDownloadable, Downloadable);
  std::optional<std::string> path;
  QUILL_FIELD(path, "path");
};

struct AssetIndexDescriptor : GameFileDownloadable {
  QUILL_REFLECTED_STRUCT(AssetIndexDescriptor, GameFileDownloadable);
  std::string id;
  QUILL_FIELD(id, "id");
  uint64_t totalSize = 0;
  QUILL_FIELD(totalSize, "totalSize");
};

// Stands as a plain JSON string too.
struct Argument : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Argument);
  std::vector<std::string> rules;
  QUILL_FIELD(rules, "rules");
  std::vector<std::string> value;
  QUILL_FIELD(value, "value");

  static void fromString(Argument& target, const std::string& text) {
    Argument fresh;
    fresh.value.push_back(text);
    target = std::move(fresh);
  }
};

// Containers of every kind, nested records, an alternative key.
struct Containers : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Containers);
  std::vector<std::string> names;
  QUILL_FIELD(names, "names");
  std::vector<bool> bits;
  QUILL_FIELD(bits, "bits");
  std::map<std::string, Downloadable> downloads;
  QUILL_FIELD(downloads, "downloads");
  std::map<std::string, std::optional<std::string>> notes;
  QUILL_FIELD(notes, "notes");
  std::set<GameVersionIssue> issues;
  QUILL_FIELD(issues, "issues");
  std::optional<Resolution> resolution;
  QUILL_FIELD(resolution, "resolution");
  std::vector<Argument> arguments;
  QUILL_FIELD(arguments, "arguments");
  std::optional<AssetIndexDescriptor> assetIndex;
  QUILL_FIELD(assetIndex, "assetIndex");
  ConfigurationSortMode sorting = ConfigurationSortMode::ByLastPlayed;
  QUILL_FIELD(sorting, "profileSorting",
              [](reflection::FieldInfo& field) { field.alternativeName = "sorting"; });
};

}  // namespace reflection_test

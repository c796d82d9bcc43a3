/*
 * Declares the enums and structs that the reflection tests register and inspect. Each struct names
 * itself, and its reflected base if it has one, in QUILL_REFLECTED_STRUCT, and follows each member
 * with its QUILL_FIELD. Tests rely on names, declaration order and defaults, so reordering members
 * or changing a default also changes what they expect.
 */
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
// The values leave a gap at 2, so a number between the smallest and largest is not always a
// declared one.
QUILL_ENUM(ProductState, Idle = 0, UpdateProductInfo = 1, InstallProduct = 3, PauseInstall = 4);
QUILL_ENUM(ConfigurationSortMode, ByLastPlayed, ByName);
// The order matters: the set test expects needs_download to sort before modded.
QUILL_ENUM(GameVersionIssue, needs_download, modded, not_compliant, system_incompatible);

namespace nested::deeper {

// Sits in a nested namespace so that tests can check how a qualified type name is shortened. The
// non-zero defaults tell a default-constructed value from zeroed memory.
struct Resolution : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Resolution);
  uint32_t width = 854;
  QUILL_FIELD(width);
  uint32_t height = 480;
  QUILL_FIELD(height);
};

}  // namespace nested::deeper

using nested::deeper::Resolution;

// One field of every primitive type, each with a default that no test input produces.
struct Primitives : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Primitives);
  bool flag = true;
  QUILL_FIELD(flag);
  char character = 'c';
  QUILL_FIELD(character);
  int8_t i8 = 11;
  QUILL_FIELD(i8);
  uint8_t u8 = 12;
  QUILL_FIELD(u8);
  int16_t i16 = 13;
  QUILL_FIELD(i16);
  uint16_t u16 = 14;
  QUILL_FIELD(u16);
  int32_t i32 = 15;
  QUILL_FIELD(i32);
  uint32_t u32 = 16;
  QUILL_FIELD(u32);
  int64_t i64 = 17;
  QUILL_FIELD(i64);
  uint64_t u64 = 18;
  QUILL_FIELD(u64);
  // 0.5 and 0.25 are exact in binary, so they can be compared without rounding.
  float f = 0.5F;
  QUILL_FIELD(f);
  double d = 0.25;
  QUILL_FIELD(d);
  std::string text = "default";
  QUILL_FIELD(text);
  GameInstanceState state = GameInstanceState::Ready;
  QUILL_FIELD(state);
  std::optional<int64_t> maybe;
  QUILL_FIELD(maybe);
  // Starts full while `maybe` and `maybeState` start empty, so tests can see an optional being
  // cleared as well as filled.
  std::optional<std::string> maybeText = "held";
  QUILL_FIELD(maybeText);
  std::optional<GameInstanceState> maybeState;
  QUILL_FIELD(maybeState);
};

struct Downloadable : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Downloadable);
  std::string sha1;
  QUILL_FIELD(sha1);
  uint64_t size = 0;
  QUILL_FIELD(size);
  // Must stay the third field, as a test finds it at index 2.
  std::string url;
  QUILL_FIELD(url);
};

struct GameFileDownloadable : Downloadable {
  QUILL_REFLECTED_STRUCT(GameFileDownloadable, Downloadable);
  std::optional<std::string> path;
  QUILL_FIELD(path);
};

// Forms a chain of three tables, so a base lookup has to go further than the direct base.
struct AssetIndexDescriptor : GameFileDownloadable {
  QUILL_REFLECTED_STRUCT(AssetIndexDescriptor, GameFileDownloadable);
  std::string id;
  QUILL_FIELD(id);
  uint64_t totalSize = 0;
  QUILL_FIELD(totalSize);
};

// Stands as a plain JSON string too.
struct Argument : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Argument);
  std::vector<std::string> rules;
  QUILL_FIELD(rules);
  std::vector<std::string> value;
  QUILL_FIELD(value);

  // Builds a fresh Argument and assigns it whole, so nothing of the old target survives. With
  // rules {"rule"} and value {"a", "b"}, the text "only" leaves rules empty and value {"only"}.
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
  QUILL_FIELD(names);
  // std::vector<bool> packs its elements and has no bool objects to point to, so code that works
  // through element addresses cannot treat it like other vectors.
  std::vector<bool> bits;
  QUILL_FIELD(bits);
  std::map<std::string, Downloadable> downloads;
  QUILL_FIELD(downloads);
  std::map<std::string, std::optional<std::string>> notes;
  QUILL_FIELD(notes);
  std::set<GameVersionIssue> issues;
  QUILL_FIELD(issues);
  std::optional<Resolution> resolution;
  QUILL_FIELD(resolution);
  std::vector<Argument> arguments;
  QUILL_FIELD(arguments);
  std::optional<AssetIndexDescriptor> assetIndex;
  QUILL_FIELD(assetIndex);
  ConfigurationSortMode sorting = ConfigurationSortMode::ByLastPlayed;
  // The key is "profileSorting" instead of the member name; the callback then adds the member name
  // as the alternative key.
  QUILL_FIELD(sorting, "profileSorting",
              [](reflection::FieldInfo& field) { field.alternativeName = "sorting"; });
};

}  // namespace reflection_test

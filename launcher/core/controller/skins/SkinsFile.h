#pragma once

#include <json/value.h>

#include <map>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/model/quillmere_java/Skins.h"

// launcher_skins.json and the two built-in skins. The file is the JSON object of the custom
// skins alone, member name → skin; a file of exactly "null" is an empty set. Called on the
// thread that starts the skin manager, and by its save listener inside a skins-store access.
namespace controller {

inline constexpr const char* kSkinsFileName = "launcher_skins.json";

enum class SkinsFileLoad {
  Loaded,    // the store holds the file's skins (none for "null")
  Unread,    // missing or unreadable (an Info line); the normal first start
  Rejected,  // read but not usable (logged); the store is left as it was
};

// Reads the file into the store's custom skins.
SkinsFileLoad loadSkinsFile(varnok::filesystem::base_filesystem& filesystem,
                   const varnok::filesystem::path& workDirectory);

// Reads `text` into `target`. Unknown keys are only warned about; any other error (syntax,
// a value of the wrong type, a repeated member name) fails the whole text.
bool parseSkinsJson(std::map<std::string, model::quillmere_java::Skin>& target,
                    const std::string& text);

// Puts "harth" and "wenna" into the default skins, in one change of the store.
void installDefaultSkins();

// The store's custom skins as the file holds them; {} for none, so that deleting the last one
// is written too.
Json::Value customSkinsToJson();

model::quillmere_java::Skin makeDefaultSkinHarth();
model::quillmere_java::Skin makeDefaultSkinWenna();
extern const model::quillmere_java::Skin defaultSkinHarth;
extern const model::quillmere_java::Skin defaultSkinWenna;

}  // namespace controller

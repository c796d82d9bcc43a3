/*
 * Moves the custom skins between the model and their JSON file, and builds the two built-in skins.
 * A load parses the text into a map of its own and moves that into the model only when parsing
 * succeeded, so a bad file leaves the custom skins as they were. Saving goes the other way through
 * customSkinsToJson(), which leaves the built-in skins out; installDefaultSkins() puts those in
 * the model at each start.
 */
#include "launcher/core/controller/skins/SkinsFile.h"

#include "common/src/build/Constants.h"
#include "common/src/logging/LogStatements.h"
#include "launcher/core/utils/CoreFileUtils.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonReadErrors.h"

namespace controller {
namespace {

using model::quillmere_java::Skin;
using model::quillmere_java::Skins;
using SkinMap = std::map<std::string, Skin>;

Skin makeDefaultSkin(const char* id, const char* name, std::string_view texture,
                     std::string_view preview, std::string_view textureHash, bool slim,
                     const char* created) {
  Skin skin;
  skin.id = id;
  skin.textureId = std::string(textureHash);
  skin.skinImage = std::string(texture);
  skin.modelImage = std::string(preview);
  skin.name = name;
  skin.slim = slim;
  skin.created = created;
  skin.updated = created;
  return skin;
}

}  // namespace

Skin makeDefaultSkinHarth() {
  return makeDefaultSkin("harth", "Harth", defaultSkinTextureHarth, defaultSkinPreviewHarth,
                         defaultSkinTextureHashHarth, false, "2011-11-18T03:16:21.357Z");
}

Skin makeDefaultSkinWenna() {
  return makeDefaultSkin("wenna", "Wenna", defaultSkinTextureWenna, defaultSkinPreviewWenna,
                         defaultSkinTextureHashWenna, true, "2014-01-09T12:02:42.357Z");
}

const Skin defaultSkinHarth = makeDefaultSkinHarth();
const Skin defaultSkinWenna = makeDefaultSkinWenna();

// `target` may be partly filled when this returns false, so pass a map that can be thrown away.
bool parseSkinsJson(SkinMap& target, const std::string& text) {
  reflection::JsonErrors errors([] { return std::string("Deserializing"); });
  Json::Value root = reflection::parseJson(text.data(), text.size(), errors);
  bool failed = false;
  if (!errors.hasErrors() && !root.isObject()) {
    // Only the exact text "null" stands for no skins; a null the parser reads is no object.
    QUILL_LOG_BREADCRUMB(Error, skins) << "Deserializing: " << reflection::jsonReadError::expectedObject;
    failed = true;
  } else {
    reflection::fromJson(reflection::typeInfo<SkinMap>(), &target, root, errors);
  }
  // An unknown key is only warned about, so a file with extra fields still loads; any other
  // message fails the whole file.
  for (const auto& [place, message] : errors.errors()) {
    if (message == "Unknown key") {
      QUILL_LOG_BREADCRUMB(Warning, skins) << place << ": " << message;
    } else {
      QUILL_LOG_BREADCRUMB(Error, skins) << place << ": " << message;
      failed = true;
    }
  }
  if (failed) {
    QUILL_LOG_REPORT(Error) << "Failed to parse json string";
    QUILL_LOG(Debug) << "JSON: " << text;
  }
  return !failed;
}

SkinsFileLoad loadSkinsFile(varnok::filesystem::base_filesystem& filesystem,
                   const varnok::filesystem::path& workDirectory) {
  const varnok::filesystem::path file = workDirectory / kSkinsFileName;
  std::string text;
  // Unread is kept apart from Rejected because init() sets the file aside only for the latter.
  if (const std::error_code error = varnok::filesystem::readWholeFile(filesystem, file, text)) {
    QUILL_LOG_BREADCRUMB(Info, skins) << "Failed to read skins file: " << file << " Err"
                                      << error.message();
    return SkinsFileLoad::Unread;
  }
  // Counts as loaded and leaves the model alone. With a trailing newline the text would not match
  // here, and the null it parses to is rejected.
  if (text == "null")
    return SkinsFileLoad::Loaded;
  SkinMap parsed;
  if (!parseSkinsJson(parsed, text)) {
    QUILL_LOG_REPORT(Error) << "Failed to load skins file";
    return SkinsFileLoad::Rejected;
  }
  // Taken only now, so that the store is not held while the file is read and parsed.
  Skins::WriteAccess access;
  access.get().customSkins = std::move(parsed);
  return SkinsFileLoad::Loaded;
}

void installDefaultSkins() {
  Skins::WriteAccess access;
  Skins& skins = access.get();
  skins.defaultSkins["wenna"] = defaultSkinWenna;
  skins.defaultSkins["harth"] = defaultSkinHarth;
}

Json::Value customSkinsToJson() {
  Skins::WriteAccess access;
  const SkinMap& custom = access.peek().customSkins;
  // An empty map becomes an empty object, since parseSkinsJson() takes no other kind of root.
  return custom.empty() ? Json::Value(Json::objectValue)
                        : reflection::toJson(reflection::typeInfo<SkinMap>(), &custom);
}

}  // namespace controller

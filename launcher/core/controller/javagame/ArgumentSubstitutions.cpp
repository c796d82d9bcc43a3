// The placeholder values of a launch that are known before the start.
#include <json/value.h>
#include <json/writer.h>

#include <system_error>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/text/Base64.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/controller/javagame/JavaGameController.h"
#include "launcher/core/io/SystemUtils.h"

namespace controller::quillmere_java {

namespace {

// Counted in Base64 characters, not in bytes of the id: 64 characters carry the first 48 bytes,
// and a shorter encoding is kept whole by substr.
constexpr std::size_t kClientIdPlaceholderLength = 64;

std::string jsonText(const Json::Value& value) {
  return Json::writeString(Json::StreamWriterBuilder(), value);
}

// [{"name": ..., "value": ...}, ...] in the user's order.
std::string propertiesList(const LaunchUser& user) {
  // Typed as an array from the start, so a user without properties gives [] and not null. A
  // repeated name stays as separate entries.
  Json::Value list(Json::arrayValue);
  for (const auto& [name, value] : user.userProperties) {
    Json::Value property(Json::objectValue);
    property["name"] = name;
    property["value"] = value;
    list.append(property);
  }
  return jsonText(list);
}

// {name: [values in order], ...}.
std::string propertiesByName(const LaunchUser& user) {
  Json::Value map(Json::objectValue);
  for (const auto& [name, value] : user.userProperties) {
    // operator[] adds a null member for a name not seen before, which is how the first value of a
    // name is told from later ones: a=1, b=3, a=2 gives a the values 1, 2 and b the value 3.
    Json::Value& values = map[name];
    if (values.isNull())
      values = Json::Value(Json::arrayValue);
    values.append(value);
  }
  return jsonText(map);
}

}  // namespace

std::string JavaGameController::gameDirectory(
    const model::quillmere_java::QuillmereJavaConfiguration& profile) {
  if (lockDir_->has_value())
    return ".";
  const varnok::filesystem::path directory =
      profile.gameDir ? varnok::filesystem::path::from_native_string(*profile.gameDir) : *workDir_;
  std::error_code ec;
  const varnok::filesystem::path absolute = filesystem_->absolute(directory, ec);
  // The condition is the whole of "ec || absolute.empty()", so either a reported error or an empty
  // path falls back to the process's current directory.
  return ec || absolute.empty() ? "." : absolute.string();
}

std::unordered_map<std::string, std::string> JavaGameController::buildArgumentSubstitutions(
    const model::quillmere_java::QuillmereJavaConfiguration& profile,
    const LaunchUser& user,
    const JavaLaunchConfiguration& configuration,
    const std::string& language) {
  // Both texts are taken once, so the strings put on the scrub list are the very ones that go into
  // the map below.
  const std::string accessToken = user.accessTokenText();
  const std::string session = user.authSession();
  // They go on the game's command line, which the log must never show.
  SentryAPI::addToLoggingBlacklist(accessToken);
  SentryAPI::addToLoggingBlacklist(session);

  const std::string clientId =
      varnok::text::base64Encode(
          getClientId(*filesystem_, (*workDir_ / "clientId.txt").string(), false))
          .substr(0, kClientIdPlaceholderLength);
  // A version that names no assets uses "legacy" both as the index name and as the last folder of
  // game_assets, giving assets/virtual/legacy under the work directory.
  const std::string assets = configuration.assets.value_or("legacy");
  // The default keeps both size placeholders numeric without a custom resolution. Whether a size
  // argument is passed at all is decided in buildLaunchArguments, from profile.resolution itself.
  const auto resolution = profile.resolution.value_or(model::quillmere_java::Resolution());

  return {
      {"user_type", user.userType()},
      {"auth_player_name", user.playerNameText()},
      {"auth_uuid", user.uuid()},
      {"auth_xuid", user.xuid.value_or("")},
      {"clientid", clientId},
      {"auth_access_token", accessToken},
      {"auth_session", session},
      {"profile_name", profile.name},
      {"version_name", configuration.id},
      {"assets_index_name", assets},
      {"user_properties_map", propertiesList(user)},
      {"user_properties", propertiesByName(user)},
      {"game_directory", gameDirectory(profile)},
      {"game_assets", (*workDir_ / "assets" / "virtual" / assets).string()},
      {"assets_root", (*workDir_ / "assets").string()},
      {"version_type", configuration.type},
      {"resolution_width", std::to_string(resolution.width)},
      {"resolution_height", std::to_string(resolution.height)},
      {"language", language},
  };
}

}  // namespace controller::quillmere_java

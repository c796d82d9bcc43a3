/*
 * Builds the storage keys, which differ by client id, and converts between JSON text and values,
 * turning malformed input into an empty result.
 */
#include "launcher/xal/XalKeys.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace xal::detail {

std::string deviceIdentityKey(const std::string& clientId) {
  return "Xal.Production." + clientId + ".DeviceIdentity";
}

std::string refreshTokenKey(const std::string& clientId) {
  return "Xal.Production." + clientId + ".User.RefreshToken";
}

std::string profileKey(const std::string& clientId) {
  return "Xal.Production." + clientId + ".User.Profile";
}

std::optional<Json::Value> parseObject(const std::string& body) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  // Valid JSON such as an array or a number is refused too, because looking up a member by name
  // needs an object.
  if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors) ||
      !value.isObject())
    return std::nullopt;
  return value;
}

std::string stringMember(const Json::Value& object, const char* name) {
  // The const lookup gives a null value for an absent name and adds nothing to the object.
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : std::string();
}

std::string jsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation writes the value on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace xal::detail

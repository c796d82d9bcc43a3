#pragma once

#include <optional>
#include <string>

#include <json/value.h>

// The stand-in's persisted keys and the answers of its identity service. Internal to
// launcher/xal.
namespace xal::detail {

std::string deviceIdentityKey(const std::string& clientId);
std::string refreshTokenKey(const std::string& clientId);
std::string profileKey(const std::string& clientId);
inline constexpr const char* kClockSkewKey = "ClockSkew";

// The JSON object of a body; nothing when it is not one.
std::optional<Json::Value> parseObject(const std::string& body);
// The string member `name`, empty when absent or not a string.
std::string stringMember(const Json::Value& object, const char* name);
std::string jsonText(const Json::Value& value);

}  // namespace xal::detail

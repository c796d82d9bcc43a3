#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace jwt {

// The payload claims of a JSON Web Token "<header>.<payload>.<signature>": header and payload
// base64url (unpadded or padded) and each a JSON object. The signature is not checked: the
// claims only steer what the launcher asks next, never what it grants. Nothing on a token that
// is none, with the reason in `failure`. Stateless; callable from any thread.
std::optional<Json::Value> decodePayload(std::string_view token, std::string& failure);

}  // namespace jwt

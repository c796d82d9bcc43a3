/*
 * Splits a token at its two dots, decodes header and payload from base64url and parses both as
 * JSON, handing back the payload alone. The header is decoded just to turn away text that is no
 * token. Malformed input ends in an empty optional at whichever stage finds it, and decodePayload
 * names that stage in `failure`, which stays untouched on success.
 */
#include "launcher/core/controller/account/JwtPayload.h"

#include <json/reader.h>

#include <memory>
#include <exception>
#include <stdexcept>
#include <vector>

#include "common/src/text/Base64.h"

namespace jwt {
namespace {

// Far above any token the legacy server issues.
constexpr std::size_t kMaxTokenLength = 16 * 1024;

// Translates to the standard alphabet first. A literal '+' or '/' is refused, since it does not
// belong to base64url.
std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (c == '+' || c == '/')
      return std::nullopt;
  }
  // One leftover character carries 6 bits, too few for a byte.
  if (standard.size() % 4 == 1)
    return std::nullopt;
  // Length 6 gets two '=', 7 gets one and 8 none. Text that already has padding goes to the
  // decoder unchanged.
  if (standard.find('=') == std::string::npos)
    standard.append((4 - standard.size() % 4) % 4, '=');
  try {
    const std::vector<std::uint8_t> bytes = varnok::text::base64Decode(standard);
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::optional<Json::Value> jsonObject(std::string_view part) {
  const std::optional<std::string> text = base64UrlDecode(part);
  if (!text)
    return std::nullopt;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // A claim given twice is refused instead of one of the two winning silently.
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  try {
    if (!reader->parse(text->data(), text->data() + text->size(), &value, &errors))
      return std::nullopt;
  } catch (const std::exception&) {
    // The reader throws on nesting deeper than it allows.
    return std::nullopt;
  }
  if (!value.isObject())
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<Json::Value> decodePayload(std::string_view token, std::string& failure) {
  if (token.size() > kMaxTokenLength) {
    failure = "token too long";
    return std::nullopt;
  }
  const std::size_t first = token.find('.');
  // With no first dot this is npos too, so one test below covers both. "a.b" and "a.b.c.d" are
  // refused, "a.b.c" passes.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    failure = "invalid token supplied";
    return std::nullopt;
  }
  if (!jsonObject(token.substr(0, first))) {
    failure = "invalid header";
    return std::nullopt;
  }
  std::optional<Json::Value> payload = jsonObject(token.substr(first + 1, second - first - 1));
  if (!payload)
    failure = "invalid payload";
  return payload;
}

}  // namespace jwt

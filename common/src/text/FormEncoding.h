#pragma once

#include <string>
#include <string_view>

// The encoding of query strings and form bodies (application/x-www-form-urlencoded).
// Stateless; any thread.
namespace varnok::text {

// Every byte but letters, digits and "-_.~" as "%XX" (upper-case hex digits).
[[nodiscard]] std::string formEncode(std::string_view text);

// "+" as a blank and "%XX" (either case) as its byte; a "%" not followed by two hex digits stays.
[[nodiscard]] std::string formDecode(std::string_view text);

}  // namespace varnok::text

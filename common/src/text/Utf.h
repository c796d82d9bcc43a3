#pragma once

#include <optional>
#include <string>
#include <string_view>

// Conversion of whole strings between UTF-8 and UTF-16 (code points above U+FFFF as surrogate
// pairs); every code unit, NUL included, is converted. Invalid input (a lone surrogate, a bad
// UTF-8 sequence) gives nothing rather than a guess. Stateless: callable from any thread.
namespace varnok::text {

[[nodiscard]] std::optional<std::string> utf16ToUtf8(std::u16string_view text);
[[nodiscard]] std::optional<std::u16string> utf8ToUtf16(std::string_view text);

}  // namespace varnok::text

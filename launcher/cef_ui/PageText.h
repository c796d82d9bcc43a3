#pragma once

#include <string>
#include <string_view>

namespace client {

// `text` from a page or a URL made safe for one log record: every control character (line
// breaks included) becomes a blank, so a page cannot forge records. Pure.
std::string printableText(std::string_view text);

}  // namespace client

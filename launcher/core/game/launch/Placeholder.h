#pragma once

#include <string>
#include <string_view>

// `text` with every occurrence of `placeholder` (not empty, such as "${arch}") replaced by the
// literal `value`, left to right; replaced text is not searched again. One pass, for templates
// from downloaded files of any length. Pure.
[[nodiscard]] std::string replacePlaceholder(std::string_view text, std::string_view placeholder,
                                             std::string_view value);

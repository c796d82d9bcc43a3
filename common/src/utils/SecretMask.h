#pragma once

#include <string>
#include <string_view>
#include <vector>

// Masking of registered secrets in text that is about to leave the process (log records, crash
// events). Pure functions; callable from any thread.
namespace secretmask {

// What stands in for a masked run.
inline constexpr std::string_view kMask = "...";

// `text` with every byte that belongs to an occurrence of any of `secrets` replaced, each
// maximal run of such bytes by one kMask. Occurrences are looked for in the text as it is and
// in its decoded readings, so that a secret is found however it travelled: percent-encoded (any
// case of hex digits, "+" as a space or as itself, any character encoded or not, encoded more
// than once) and JSON-escaped ("\/", "\uXXXX" for any character, surrogate pairs), in any
// nesting of these. Letter case does not matter, and a run of at least 8 of a secret's leading
// characters is masked like the whole secret (it is most of it: a token cut short). The
// secret's base64 text is masked too, in the standard and the URL-safe alphabet, also inside
// the base64 text of something longer. A secret split across two texts is not found.
// Overlapping occurrences, of one secret or of several, are all masked: the union of their
// ranges goes. Empty secrets are ignored.
[[nodiscard]] std::string masked(const std::vector<std::string>& secrets, std::string_view text);

}  // namespace secretmask

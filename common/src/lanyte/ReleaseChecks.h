#pragma once

#include <string_view>

#include "common/src/filesystem/path.h"

// The checks that keep a files manifest, which comes from outside, inside the install directory
// and the staging directory. Pure functions, callable from any thread.
namespace lanyte {

// A relative '/'-separated entry path whose every component is a plain name: not rooted, and no
// component that is empty, ".", ".." or holds a control byte (below 0x20, NUL among them, or
// 0x7F). A backslash is an ordinary character.
[[nodiscard]] bool isPlainRelativePath(std::string_view text);

// Exactly 40 lower-case hexadecimal digits, the form the core computes (and a file name).
[[nodiscard]] bool isContentSha1(std::string_view text);

// Whether the '/'-separated `target` of the link at `link` (relative to the install directory)
// stays inside the install directory: not empty, not rooted, no NUL, and resolved from the
// link's directory it never climbs above the install directory. A ".." may only lead the
// target: after a name it could climb back out through another link of the tree.
[[nodiscard]] bool isContainedLinkTarget(const varnok::filesystem::path& link,
                                         std::string_view target);

}  // namespace lanyte

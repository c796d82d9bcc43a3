#pragma once

#include <optional>
#include <string_view>

#include "common/src/lanyte/Release.h"

namespace lanyte {

// The release of a files manifest read straight from its text, entry by entry, with no JSON
// tree and no ReleaseManifest in between, so that a release of many files costs little more
// than itself. It reads the plain form the delivery service writes: the root object holds only
// "files" (its name in any case), each entry only the fields of SourceEntry and each download
// only those of Downloadable, every value of its field's type (strings, true or false, sizes as
// plain integers without sign, fraction or exponent), and nothing after the root. Anything else
// (an error, a null, a number in another form, an escape of a control character or of half a
// surrogate pair, text that is not UTF-8, a repeated key or field) gives nothing, and parseRelease then reads the text
// with the full strict reader, which words the errors. Where it gives a release, the release
// (and its Warning lines) is the one releaseFromManifest makes from parseManifest's value.
[[nodiscard]] std::optional<release> readPlainFilesManifest(std::string_view text);

}  // namespace lanyte

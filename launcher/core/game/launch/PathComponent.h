#pragma once

#include <string_view>

// Ids that the launcher turns into file and directory names (version ids, asset index ids,
// Java runtime components, log configuration ids) come from downloaded files. Each must be one
// plain path component, so that joining it to its base directory never leaves that directory.

// Not empty, not "." or "..", and no "/" or NUL.
[[nodiscard]] bool isSafePathComponent(std::string_view text);

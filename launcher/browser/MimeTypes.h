#pragma once

#include <string>
#include <string_view>

namespace browser {

// The MIME type of a URL's resource, from the extension after the last '.' of its path (query
// and fragment ignored, letter case ignored), by a fixed table: the engine refuses a module
// script served with a wrong type, so the answer must not depend on the machine's MIME database.
// "text/html" when the path has no extension or one outside the table. Pure; any thread.
std::string mimeTypeForUrl(std::string_view url);

}  // namespace browser

/*
 * Picks a MIME type for a URL by looking up its path's extension in a compiled-in table.
 */
#include "launcher/browser/MimeTypes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace browser {

namespace {

// Keys are lower case without the dot, as the lookup expects. Keep the array size equal to the
// number of entries: a larger one leaves empty pairs, which a path ending in a dot would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"ogg", "audio/ogg"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

}  // namespace

std::string mimeTypeForUrl(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  const auto dot = url.rfind('.');
  // A dot before the last slash belongs to a folder or host: "a.b/c" has no extension, while
  // "a.b/c.JS?v=1.2" gives "js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "text/html";
  }
  std::string extension(url.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return std::string(type);
  }
  return "text/html";
}

}  // namespace browser

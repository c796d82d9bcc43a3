#include <gtest/gtest.h>

#include "launcher/browser/MimeTypes.h"

namespace browser {
namespace {

TEST(MimeTypesTest, TypeComesFromTheExtensionOfThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"varnok://launcher/index.html", "text/html"},
      {"varnok://launcher/main.js", "text/javascript"},
      {"varnok://launcher/app.MJS", "text/javascript"},
      {"varnok://launcher/style.css?v=2#top", "text/css"},
      {"varnok://launcher/data.json", "application/json"},
      {"varnok://launcher/logo.svg", "image/svg+xml"},
      {"varnok://launcher/font.woff2", "font/woff2"},
      {"varnok://launcher/app.wasm", "application/wasm"},
      {"varnok://launcher/readme", "text/html"},
      {"varnok://launcher.dir/readme", "text/html"},
      {"varnok://launcher/archive.unknown", "text/html"},
  };
  for (const auto& [url, type] : cases) EXPECT_EQ(mimeTypeForUrl(url), type) << url;
}

}  // namespace
}  // namespace browser

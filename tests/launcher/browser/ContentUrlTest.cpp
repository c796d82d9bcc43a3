#include <gtest/gtest.h>

#include "launcher/browser/Engine.h"

namespace browser {
namespace {

TEST(ContentUrlTest, RewrittenLauncherContentGetsItsAddressBack) {
  struct Case {
    std::string schemeUrl;
    std::string base;
    std::string original;
  };
  const Case cases[] = {
      {"varnok://content/launcher/news.json", "https://content.example/",
       "https://content.example/launcher/news.json"},
      {"varnok://content/a.png", "https://content.example", "https://content.example/a.png"},
      {"varnok://launcher/index.html", "https://content.example/", "varnok://launcher/index.html"},
      {"varnok://content/a.png", "", "varnok://content/a.png"},  // no content base: unchanged
      {"varnok://contentx/a.png", "https://content.example/", "varnok://contentx/a.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Engine::originalUrl(c.schemeUrl, c.base), c.original) << c.schemeUrl << " " << c.base;
  }
}

}  // namespace
}  // namespace browser

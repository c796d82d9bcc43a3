/*
 * Checks which addresses may be handed to the desktop: web and mail addresses pass, everything
 * else in the table is refused.
 */
#include <gtest/gtest.h>

#include "launcher/cef_ui/ShellUrl.h"

namespace client {
namespace {

TEST(ShellUrlTest, OnlyWebAndMailAddressesGoToTheDesktop) {
  const std::pair<const char*, bool> cases[] = {
      {"https://help.quillmere.example/a?b=c", true},
      {"HTTP://example.com/", true},
      {"mailto:someone@example.com", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"-e", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"varnok://launcher/index.html", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--help", false},
      {"", false},
  };
  for (const auto& [url, safe] : cases) EXPECT_EQ(isShellSafeUrl(url), safe) << url;
}

}  // namespace
}  // namespace client

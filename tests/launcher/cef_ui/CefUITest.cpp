/*
 * Checks what CefUI decides from plain strings: whether developer mode is on, and which kind of
 * process the arguments describe.
 */
#include <gtest/gtest.h>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/cef_ui/CefUI.h"

namespace ui {
namespace {

TEST(CefUITest, DeveloperModeNeedsTheExactPassPhraseThatIsSet) {
  const std::string phrase = "quorbe-tinval-mesko-drafil-wup";
  struct Case {
    const char* value;
    std::string phrase;
    bool developer;
  };
  // Differences in case, length or trailing space are all refused. With no phrase set the mode
  // stays off, even for an empty value that would compare equal.
  const Case cases[] = {
      {"quorbe-tinval-mesko-drafil-wup", phrase, true},
      {"Quorbe-tinval-mesko-drafil-wup", phrase, false},
      {"quorbe-tinval-mesko-drafil-wup ", phrase, false},
      {"quorbe-tinval-mesko-drafil-wu", phrase, false},
      {"", phrase, false},
      {nullptr, phrase, false},
      {"", "", false},
      {"anything", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CefUI::isDeveloperMode(c.value, c.phrase), c.developer)
        << (c.value ? c.value : "unset") << " / " << c.phrase;
  }
}

TEST(CefUITest, ProcessFactsComeFromTheCommandLine) {
  varnok::filesystem::posix_filesystem fs;
  CefUI browserProcess(fs, {"--workDir", "/w"});
  EXPECT_FALSE(browserProcess.IsSubprocess());
  EXPECT_EQ(browserProcess.ProcessName(), "main");
  EXPECT_EQ(browserProcess.CommandLineString(), "quillmere-launcher --workDir /w");
  // The value after --type= becomes the process name, and its presence marks a subprocess, for
  // which Run gives a fixed exit code even with a null argument.
  CefUI renderer(fs, {"--type=renderer"});
  EXPECT_TRUE(renderer.IsSubprocess());
  EXPECT_EQ(renderer.ProcessName(), "renderer");
  EXPECT_EQ(renderer.Run(nullptr), CefUI::kSubprocessExitCode);
}

}  // namespace
}  // namespace ui

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/launcher/cef_ui/bridge/JscFixture.h"

namespace {

// The page's pure formatting functions, in the page's own engine, as a table.
class PageFormatTest : public JscFixture {
 protected:
  void SetUp() override {
    std::ifstream file(QUILL_WEBUI_SOURCE_DIR "/launcher/js/format.js");
    std::stringstream text;
    text << file.rdbuf();
    std::string source = text.str();
    ASSERT_FALSE(source.empty());
    // A module's exports, as plain functions of a script.
    for (std::size_t at; (at = source.find("export ")) != std::string::npos;) source.erase(at, 7);
    eval(source);
  }
};

TEST_F(PageFormatTest, NumbersAndStatesReadAsWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"bytes(0)", "0 B"},
      {"bytes(999)", "999 B"},
      {"bytes(1500)", "1.5 KB"},
      {"bytes('3000000000')", "3.0 GB"},
      {"bytes(-1)", "–"},
      {"bytes('x')", "–"},
      {"percent(0.5)", "50%"},
      {"percent(2)", "100%"},
      {"percent(undefined)", "0%"},
      {"downloadState('CheckingDependencies')", "Checking what else is needed"},
      {"downloadState('INVALID')", "Unknown"},
      {"instanceState('Running')", "Playing"},
      {"actionLabel({isInstalled: false})", "Install"},
      {"actionLabel({isInstalled: true})", "Play"},
      {"actionLabel({isInstalled: true, pendingUpdate: {isRepair: false}})", "Update"},
      {"actionLabel({isInstalled: true, pendingUpdate: {isRepair: true}})", "Repair"},
      {"actionLabel({isInstalled: true, state: 'InstallProduct'})", "Installing…"},
      {"actionMethod({isInstalled: false})", "installProduct"},
      {"actionMethod({isInstalled: true})", "launchProduct"},
      {"actionMethod({isInstalled: true, state: 'LaunchProduct'})", ""},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(text(call), expected) << call;
}

}  // namespace

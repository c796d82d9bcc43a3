#include "launcher/application/HeadlessUI.h"

#include <gtest/gtest.h>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/core/controller/LauncherController.h"

namespace {

TEST(HeadlessUIProcessKindTest, TypeSwitchDecides) {
  const struct {
    std::vector<std::string> arguments;
    const char* processName;
    bool subprocess;
  } cases[] = {{{}, "main", false},
               {{"--workDir", "/w"}, "main", false},
               {{"--workDir", "/w", "--type=renderer"}, "renderer", true},
               {{"--type=gpu-process"}, "gpu-process", true},
               {{"--type", "renderer"}, "main", false}};  // the framework joins its value
  for (const auto& c : cases) {
    ui::HeadlessUI ui(c.arguments);
    EXPECT_EQ(ui.ProcessName(), c.processName);
    EXPECT_EQ(ui.IsSubprocess(), c.subprocess) << c.processName;
  }
}

TEST(HeadlessUITest, CommandLineStringJoinsTheArguments) {
  ui::HeadlessUI ui({"--workDir", "/w x"});
  EXPECT_EQ(ui.CommandLineString(), "quillmere-launcher --workDir /w x");
}

TEST(HeadlessUITest, SubprocessRunEndsWithItsCode) {
  ui::HeadlessUI ui({"--type=renderer"});
  EXPECT_EQ(ui.Run(nullptr), ui::HeadlessUI::kSubprocessExitCode);
  ui.ShowMainWindow();
  EXPECT_EQ(ui.mainWindowShownCount(), 0);
}

TEST(HeadlessUITest, MainWindowShowsOnlyWhileTheWindowsExist) {
  ui::HeadlessUI ui({});
  ui.ShowMainWindow();  // before Run: no window manager yet
  EXPECT_EQ(ui.mainWindowShownCount(), 0);
  ASSERT_EQ(ui.Run(nullptr), 0);
  ui.ShowMainWindow();
  ui.ShowMainWindow();
  EXPECT_EQ(ui.mainWindowShownCount(), 2);
  ui.CloseAllWindows();
  ui.ShowMainWindow();
  EXPECT_EQ(ui.mainWindowShownCount(), 2);
}

TEST(HeadlessUITest, ClosedBeforeTheLoopEndsTheLoopAtOnce) {
  ui::HeadlessUI ui({});
  ASSERT_EQ(ui.Run(nullptr), 0);
  ui.CloseAllWindows();
  ui.RunMessageLoop();  // returns: the windows are closed already
  EXPECT_EQ(ui.mainWindowShownCount(), 0);
}

}  // namespace

namespace {

TEST(HeadlessUIControllerTest, ControllerOpensAndClosesTheWindow) {
  varnok::filesystem::posix_filesystem filesystem;
  auto controller = std::make_shared<controller::LauncherController>(
      filesystem, varnok::filesystem::path("/nonexistent"), std::nullopt, std::nullopt, nullptr,
      nullptr, nullptr, nullptr, false);
  auto ui = std::make_shared<ui::HeadlessUI>(std::vector<std::string>{});
  ASSERT_EQ(ui->Run(controller), 0);
  controller->openMainWindow();
  EXPECT_EQ(ui->mainWindowShownCount(), 1);
  controller->closeMainWindow();
  ui->RunMessageLoop();  // closed by the controller: returns at once
  EXPECT_EQ(ui->mainWindowShownCount(), 1);
  // The UI's callbacks hold it weakly: a request after it is gone does nothing.
  ui.reset();
  controller->openMainWindow();
}

}  // namespace

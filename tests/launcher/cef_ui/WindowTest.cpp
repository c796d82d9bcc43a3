/*
 * Drives the launcher's UI host from the test thread, which acts as the UI thread: nothing on the
 * page or in a window moves on unless a test turns the GLib main loop through runUntil. Tests open
 * the main window, wait for rendererReady and then look at the page, the log, the saved placement
 * or the launcher core's recorded calls. Links meant for the desktop end in a small recording
 * script instead of a real opener. Where no X server can be started, the tests skip.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/browser/Displays.h"
#include "launcher/browser/UiThread.h"
#include "launcher/browser/WebViewBrowser.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/PlacementStore.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/platform/shell/ShellOpen.h"
#include "tests/common/logging/TempHome.h"
#include "tests/launcher/cef_ui/LogCapture.h"
#include "tests/launcher/cef_ui/PageScript.h"

namespace client {
namespace {

// The UI host with its real engine, windows and packed pages on a virtual display.
class WindowTest : public ::testing::Test {
 protected:
  // The steps up to Initialize come first because a skip leaves the function there. recorder_ is
  // still empty in that case, which tells TearDown that the shell opener was never replaced.
  void SetUp() override {
    browser::UiThread::bind();
    LauncherCore core;
    // The core's callbacks only note their names in events_, so a test can see that they were
    // called and in which order.
    core.start = [this] { events_.push_back("start"); };
    core.shutdown = [this] { events_.push_back("shutdown"); };
    context_ = std::make_shared<MainContext>(core, fs_);
    browser::Engine::Settings settings;
    settings.extensionDirectory = browser::Engine::defaultExtensionDirectory();
    settings.extensionData = {{"bridgeOrigin", browser::Value("varnok://launcher/")}};
    settings.scheme = "varnok";
    if (!context_->Initialize(settings)) GTEST_SKIP() << "No X server could be started";
    recorder_ = home_.dir() + "/open-recorder.sh";
    // The script appends its first argument as one line to the file "opened", which opened() reads
    // back.
    std::ofstream(recorder_) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << home_.dir()
                             << "/opened\"\n";
    std::filesystem::permissions(recorder_, std::filesystem::perms::owner_all);
    previousOpener_ = platform::setShellOpenProgramForTesting(recorder_);
  }
  void TearDown() override {
    // Also runs after a skipped SetUp, hence the checks. The opener is a setting of the whole
    // process, so it has to be put back for the next test.
    if (!recorder_.empty()) platform::setShellOpenProgramForTesting(previousOpener_);
    if (context_ && context_->GetRootWindowManager()) context_->Shutdown();
    runUntil([] { return false; }, std::chrono::milliseconds(0));
  }

  // Runs the UI thread until `done` holds or `bound` passes; whether it held.
  bool runUntil(std::function<bool()> done,
                std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // bound of zero. A condition may turn the main loop itself, as the banner check does through
    // snapshot().
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // The iteration does not block, so the deadline is still noticed when no event comes. With
      // nothing to dispatch, it sleeps a millisecond instead of spinning.
      g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
    }
    return true;
  }

  std::shared_ptr<RootWindowManager> manager() const { return context_->GetRootWindowManager(); }
  // Null while there is no window manager or main window, so tests use it only after the main
  // window has been opened.
  browser::WebViewBrowser* mainView() const {
    auto window = manager() ? manager()->GetMainWindow() : nullptr;
    return window ? window->GetWebViewForTesting() : nullptr;
  }

  void openMainWindowAndWaitForThePage() {
    manager()->ShowMainWindow();
    ASSERT_TRUE(runUntil([&] { return manager()->rendererReady; }))
        << "the page never said it was ready (extension missing?)";
  }

  // The picture is delivered through a callback, so the main loop is turned until it arrives. If
  // it does not come in time, the test is marked as failed and an empty snapshot is returned,
  // which callers must be able to take.
  browser::WebViewBrowser::Snapshot snapshot() {
    std::optional<browser::WebViewBrowser::Snapshot> shot;
    mainView()->snapshotForTesting([&](browser::WebViewBrowser::Snapshot s) { shot = std::move(s); });
    EXPECT_TRUE(runUntil([&] { return shot.has_value(); }));
    return shot.value_or(browser::WebViewBrowser::Snapshot{});
  }

  // Returns an empty string as long as nothing was opened, since the file does not exist until the
  // script has run. That lets a test poll it.
  std::string opened() const {
    std::ifstream in(home_.dir() + "/opened");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared first, so the temporary home exists before the members that may use it and is removed
  // after they are gone.
  TempHome home_;
  varnok::filesystem::posix_filesystem fs_;
  std::shared_ptr<MainContext> context_;
  std::vector<std::string> events_;
  std::string recorder_, previousOpener_;
};

TEST_F(WindowTest, MainWindowShowsThePackedPageAndClosingItEndsTheLauncher) {
  LogCapture log;
  openMainWindowAndWaitForThePage();
  EXPECT_EQ(events_, std::vector<std::string>{"start"});
  EXPECT_EQ(mainView()->mainFrameUrl(), "varnok://launcher/index.html");
  // The banner of the page is painted: the page rendered, not a blank or an error page.
  bool banner = false;
  // Ready does not mean painted, so a new snapshot is taken each round until the pixel at (20, 20)
  // has the banner's colour. The size is checked first because an empty snapshot has no such
  // pixel, and the mask drops the alpha byte.
  ASSERT_TRUE(runUntil([&] {
    const auto shot = snapshot();
    banner = shot.width > 100 && shot.height > 40 && (shot.at(20, 20) & 0xFFFFFF) == 0x2E7D32;
    return banner;
  }));

  manager()->CloseMainWindow();
  // Closing finishes in later turns of the main loop; the core's shutdown call is the last step
  // waited for, and the log lines are checked after it.
  ASSERT_TRUE(runUntil([&] { return !events_.empty() && events_.back() == "shutdown"; }));
  EXPECT_TRUE(log.has("Main window has been closed: "));
  EXPECT_TRUE(log.has("All windows are gone."));
  EXPECT_TRUE(log.has("Will shutdown!"));
  EXPECT_TRUE(PlacementStore(fs_).load(RootWindowKind::Launcher)) << "placement not saved";
}

TEST_F(WindowTest, PlacementIsRestoredAndKeptOnScreen) {
  const auto screen = ScreenInfo::current();
  ASSERT_FALSE(screen.monitors.empty());
  PlacementStore(fs_).save(RootWindowKind::Launcher,
                           WindowPlacement{RootWindowKind::Launcher, 5000, 60, 1000, 600}.toRecord());
  openMainWindowAndWaitForThePage();
  // The expectation is computed with the screen's real measurements, so the test does not depend
  // on the size of the display. The stored x of 5000 is meant to lie beyond the right edge, and
  // the check below makes sure that the rule pulled it back.
  const auto expected = PlacementRules::placementFromStore(
      RootWindowKind::Launcher, PlacementStore(fs_).load(RootWindowKind::Launcher), screen);
  const browser::Rect work = screen.monitors.front().workArea;
  EXPECT_LE(expected.x + expected.width, work.x + work.width);
  auto window = manager()->GetMainWindow();
  // Saving what the window shows stores the clamped placement.
  window->SavePlacement();
  const auto saved = WindowPlacement::fromRecord(*PlacementStore(fs_).load(RootWindowKind::Launcher));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->x, expected.x);
  EXPECT_EQ(saved->y, expected.y);
}

TEST_F(WindowTest, ShowingTheMainWindowAgainBringsTheSameWindowBack) {
  openMainWindowAndWaitForThePage();
  auto first = manager()->GetMainWindow();
  bool shown = false;
  // The thread is joined before the main loop turns again, so ShowMainWindow must not wait for the
  // UI thread when called from another one. The posted flag is queued after that call and marks
  // when the test may look at the result.
  std::thread([&] {
    manager()->ShowMainWindow();  // as the reopen channel does, from its own thread
    browser::UiThread::post([&] { shown = true; });
  }).join();
  ASSERT_TRUE(runUntil([&] { return shown; }));
  EXPECT_EQ(manager()->GetMainWindow(), first);
}

TEST_F(WindowTest, ExternalLinksGoToTheDesktopAndFileLinksAreRefused) {
  openMainWindowAndWaitForThePage();
  // A file link and a file address first, then the page's help link: only the latter leaves,
  // for the desktop, and the window keeps its page.
  mainView()->runScriptForTesting(
      "const a = document.createElement('a'); a.href = 'file:///etc/passwd';"
      "document.body.append(a); a.click();"
      "location.href = 'file:///etc/passwd';"
      "setTimeout(() => document.getElementById('help').click(), 200);");
  ASSERT_TRUE(runUntil([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "https://help.quillmere.example/launcher\n");
  EXPECT_EQ(mainView()->mainFrameUrl(), "varnok://launcher/index.html");
}

TEST_F(WindowTest, AHelpLinkTheDesktopCannotOpenIsNamedForOpeningByHand) {
  openMainWindowAndWaitForThePage();
  const std::string failing = home_.dir() + "/failing-opener.sh";
  std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
  struct Case {
    const char* what;
    std::string opener;
  };
  const Case cases[] = {
      {"no opener installed", home_.dir() + "/missing/xdg-open"},
      {"an opener that fails", failing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::setShellOpenProgramForTesting(c.opener);
    std::string shown;
    // The script runs once per round but clicks only in the first, guarded by window.helpClicked;
    // later rounds just read the message. The result of the wait is not needed, because an empty
    // text fails the comparison below.
    runUntil([&] {
      shown = evaluateInPage(*mainView(),
                             "if (!window.helpClicked) { window.helpClicked = true;"
                             " document.getElementById('help').click(); }"
                             "return document.getElementById('link-failure').textContent;")
                  .asString();
      return !shown.empty();
    });
    EXPECT_EQ(shown, "The link could not be opened here. "
                     "Open https://help.quillmere.example/launcher by hand.");
    EXPECT_EQ(mainView()->mainFrameUrl(), "varnok://launcher/index.html");
    // Clears the guard so that the next case clicks the link again.
    evaluateInPage(*mainView(), "window.helpClicked = false; return 1;");
  }
  EXPECT_TRUE(platform::waitForShellOpenersForTesting(std::chrono::seconds(10)));
}

TEST_F(WindowTest, PageConsoleReachesTheLog) {
  openMainWindowAndWaitForThePage();
  LogCapture log;
  // The call to a function that does not exist throws the ReferenceError. It comes after the
  // greeting, so waiting for it covers both messages.
  mainView()->runScriptForTesting("console.info('hello from the page'); undefinedFunction();");
  ASSERT_TRUE(runUntil([&] { return log.has("ReferenceError"); }));
  EXPECT_NE(log.find("hello from the page").find("[Info"), std::string::npos);
  EXPECT_NE(log.find("ReferenceError").find("[Error"), std::string::npos);
}

TEST_F(WindowTest, ACrashedPageComesBack) {
  openMainWindowAndWaitForThePage();
  // Still true from the first load; without clearing it, the wait below would end at once and
  // prove nothing about the reload.
  manager()->rendererReady = false;
  mainView()->terminateWebProcessForTesting();
  ASSERT_TRUE(runUntil([&] { return manager()->rendererReady; }))
      << "the start page was not reloaded after the crash";
  EXPECT_EQ(mainView()->mainFrameUrl(), "varnok://launcher/index.html");
}

TEST_F(WindowTest, GpuDebuggingOpensTheEnginePageBesideTheMainWindow) {
  {
    // Set before the main window opens, since the GPU window is expected to come with it.
    model::LauncherSettings::WriteAccess settings;
    settings.get().debugGPU = true;
  }
  LogCapture log;
  openMainWindowAndWaitForThePage();
  {
    // These settings do not belong to the fixture, so the flag is taken back here instead of being
    // left for later tests.
    model::LauncherSettings::WriteAccess settings;
    settings.get().debugGPU.reset();
  }
  EXPECT_TRUE(log.has("GPU window has been opened: "));
  // It stays when the main window goes, so the launcher does too.
  manager()->CloseMainWindow();
  // Waiting for the main window's own message ensures that the checks below look at the state
  // after it closed, when only the GPU window is left.
  ASSERT_TRUE(runUntil([&] { return log.has("Main window has been closed: "); }));
  EXPECT_FALSE(manager()->HasNoWindows());
  EXPECT_FALSE(log.has("All windows are gone."));
  manager()->CloseAllWindows(false);
  ASSERT_TRUE(runUntil([&] { return log.has("Will shutdown!"); }));
  EXPECT_TRUE(log.has("GPU window has been closed: "));
}

// The main loop is not turned in this test, so the page has no chance to report itself ready after
// ShowMainWindow. The flag is then set by hand in the page's place, which shows that it alone
// decides the answer here.
TEST_F(WindowTest, ClosingBeforeThePageIsReadyIsRefused) {
  manager()->ShowMainWindow();
  auto window = manager()->GetMainWindow();
  ASSERT_TRUE(window);
  ASSERT_FALSE(manager()->rendererReady);
  EXPECT_FALSE(manager()->CanCloseWindow());
  manager()->rendererReady = true;
  EXPECT_TRUE(manager()->CanCloseWindow());
}

}  // namespace
}  // namespace client

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "launcher/cef_ui/ControllerCore.h"
#include "launcher/cef_ui/PlacementStore.h"
#include "launcher/cef_ui/XalWebView.h"
#include "common/src/text/FormEncoding.h"
#include "tests/launcher/cef_ui/DesktopTool.h"
#include "tests/launcher/cef_ui/EngineFixture.h"
#include "tests/launcher/core/io/xal/XalFlowsRig.h"

namespace client {
namespace {

using namespace std::chrono_literals;

// The sign-in library's context with the UI host's real sign-in window as its web view, against
// the fake identity service, on the virtual display. A user's keys and clicks come from xdotool,
// screenshots from ImageMagick; both talk to the X server while the test runs the UI thread.
// The rig ends each test with the secret-ledger scan of the log, breadcrumbs and crash events.
class XalSignInWindowTest : public EngineFixture {
 protected:
  XalSignInWindowTest() {
    // A game keeps the launcher when its last window goes.
    core_.hasActiveGame = [] { return true; };
  }
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped()) return;
    rig_.openApi();
    // What the accounts controller hands the context from the UI host.
    rig_.api->getContext()->webViewFactory = CreateXalWebView;
    rig_.api->getContext()->cleanupCookiesCallback = CleanupXalCookies;
  }

  void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    EXPECT_TRUE(runDesktopTool(arguments)) << ::testing::PrintToString(arguments);
  }
  // The X window that shows `title`, once it does; empty when none came.
  std::string windowTitled(const std::string& title) {
    const auto found = runDesktopTool(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    return found ? found->substr(0, found->find('\n')) : std::string();
  }
  // A PNG of `window` in the test's temporary directory, once the window shows a page.
  std::string screenshot(const std::string& window, const std::string& name) {
    const std::string file = (rig_.environment.root() / (name + ".png")).string();
    EXPECT_TRUE(takeScreenshot(window, file)) << name << ": the window never showed a page";
    return file;
  }

  std::future<XalFlowsRig::SignIn> beginSignInWithUi() {
    return rig_.beginSignIn([this](auto callback) { rig_.api->signInWithUi(callback); });
  }
  XalFlowsRig::SignIn finish(std::future<XalFlowsRig::SignIn>& pending) {
    EXPECT_TRUE(runUntil([&] { return pending.wait_for(0s) == std::future_status::ready; }))
        << "the sign-in never called back";
    return rig_.takeSignIn(pending);
  }

  XalFlowsRig rig_;
};

TEST_F(XalSignInWindowTest, ASeededAccountSignsInFromTheKeyboardAlone) {
  const auto& alice = rig_.identity.account("alice");
  auto pending = beginSignInWithUi();
  const std::string window = windowTitled("Sign in");
  ASSERT_FALSE(window.empty()) << "no sign-in window showed the service's page";
  // The window opened at the service's page, asked to end at the service's final page.
  const auto pages = rig_.identity.journal();
  const auto page = std::find_if(pages.begin(), pages.end(),
                                 [](const auto& r) { return r.path == "/signin"; });
  ASSERT_NE(page, pages.end());
  EXPECT_EQ(page->method, "GET");
  EXPECT_NE(page->query.find("redirect_uri=" +
                             varnok::text::formEncode(rig_.identity.baseUrl() + "/signin/done")),
            std::string::npos)
      << page->query;
  const std::string before = screenshot(window, "before");

  // The e-mail field has the focus; Tab leads to the password, then to the button.
  xdotool({"windowfocus", "--sync", window});
  xdotool({"type", "--delay", "30", alice.email});
  xdotool({"key", "Tab"});
  xdotool({"type", "--delay", "30", alice.password});
  // Both fields filled: far more than a caret's worth of pixels changed.
  EXPECT_TRUE(runUntil([&] {
    return differingPixels(before, screenshot(window, "after")) > 1000;
  }, 30s)) << "typing changed nothing on the page";
  xdotool({"key", "Tab"});
  xdotool({"key", "space"});

  const auto signIn = finish(pending);
  ASSERT_EQ(signIn.status, io::XalStatus::Success);
  std::string gamertag;
  EXPECT_EQ(rig_.api->getGamertag(signIn.user, XalGamertagComponent_Classic, gamertag),
            io::XalStatus::Success);
  EXPECT_EQ(gamertag, alice.gamertag);
  ASSERT_TRUE(runUntil([&] { return manager()->HasNoWindows(); })) << "the window stayed open";
  EXPECT_TRUE(PlacementStore(fs_).load(RootWindowKind::XalLogin)) << "placement not saved";

  // Signing out asks the UI host to remove the sign-in cookies, which it answers at once.
  EXPECT_EQ(rig_.signOut(signIn.user, false), io::XalStatus::Success);
  EXPECT_FALSE(rig_.logged("Cookie removal requested before"));
}

TEST_F(XalSignInWindowTest, AWindowClosedByHandCancelsTheSignInOnce) {
  auto pending = beginSignInWithUi();
  ASSERT_FALSE(windowTitled("Sign in").empty());
  manager()->CloseAllWindows(false);
  const auto signIn = finish(pending);
  EXPECT_EQ(signIn.status, io::XalStatus::Cancelled);
  EXPECT_EQ(signIn.user, nullptr);
  ASSERT_TRUE(runUntil([&] { return manager()->HasNoWindows(); }));
  // A second callback would come from the same close; the rig fails the test on it.
  runUntil([] { return false; }, 200ms);
  EXPECT_EQ(rig_.identity.requestsAt("/token"), 0u);
}

}  // namespace
}  // namespace client

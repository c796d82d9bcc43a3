#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <functional>
#include <string>

#include "launcher/cef_ui/ControllerCore.h"
#include "launcher/cef_ui/PlacementStore.h"
#include "launcher/cef_ui/XalWebView.h"
#include "common/src/text/FormEncoding.h"
#include "tests/launcher/cef_ui/EngineFixture.h"
#include "tests/launcher/core/io/xal/XalFlowsRig.h"

namespace client {
namespace {

using namespace std::chrono_literals;

struct ToolRun {
  int status = -1;
  std::string output;
};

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

  // Runs `command` through the shell on a thread of its own while the UI thread goes on; a tool
  // that hangs is stopped after 30 s. The commands are the test's own texts.
  ToolRun tool(const std::string& command) {
    auto run = std::async(std::launch::async, [command] {
      ToolRun result;
      FILE* pipe = popen(("timeout 30 " + command + " 2>&1").c_str(), "r");
      if (!pipe) return result;
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
      result.status = pclose(pipe);
      return result;
    });
    runUntil([&] { return run.wait_for(0s) == std::future_status::ready; });
    return run.get();
  }
  void xdotool(const std::string& arguments) {
    const ToolRun run = tool("xdotool " + arguments);
    EXPECT_EQ(run.status, 0) << "xdotool " << arguments << ": " << run.output;
  }
  // The X window that shows `title`, once it does; empty when none came.
  std::string windowTitled(const std::string& title) {
    const ToolRun run = tool("xdotool search --sync --onlyvisible --name '^" + title + "$'");
    if (run.status != 0) return {};
    return run.output.substr(0, run.output.find('\n'));
  }
  // Has the page in `window` take the keys from now on.
  void focus(const std::string& window) { xdotool("windowfocus --sync " + window); }
  void type(const std::string& text) { xdotool("type --delay 30 '" + text + "'"); }
  void key(const std::string& name) { xdotool("key " + name); }

  // A PNG of `window` in the test's temporary directory, taken again until `shows` holds of it
  // (the page paints after the window has its title); fails when it never does.
  std::filesystem::path screenshot(const std::string& window, const std::string& name,
                                   const std::function<bool(const std::filesystem::path&)>& shows) {
    const auto file = rig_.environment.root() / (name + ".png");
    const bool shown = runUntil([&] {
      const ToolRun taken = tool("import -window " + window + " '" + file.string() + "'");
      return taken.status == 0 && std::filesystem::exists(file) &&
             std::filesystem::file_size(file) > 0 && shows(file);
    }, 30s);
    EXPECT_TRUE(shown) << name << ": the window never showed what was expected";
    return file;
  }
  // More than one colour: the screenshot shows a page, not an empty window.
  bool showsAPage(const std::filesystem::path& file) {
    const ToolRun colours = tool("identify -format '%k' '" + file.string() + "'");
    return colours.status == 0 && std::stol("0" + colours.output) > 1;
  }
  // How many pixels differ between two screenshots.
  long differingPixels(const std::filesystem::path& a, const std::filesystem::path& b) {
    // compare prints the count on its error stream and exits 1 when the two differ.
    const ToolRun run = tool("compare -metric AE '" + a.string() + "' '" + b.string() + "' null:");
    return static_cast<long>(std::stod("0" + run.output));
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
  const auto before =
      screenshot(window, "before", [this](const auto& file) { return showsAPage(file); });

  // The e-mail field has the focus; Tab leads to the password, then to the button.
  focus(window);
  type(alice.email);
  key("Tab");
  type(alice.password);
  screenshot(window, "after", [&](const auto& file) {
    // Both fields filled: far more than a caret's worth of pixels changed.
    return showsAPage(file) && differingPixels(before, file) > 1000;
  });
  key("Tab");
  key("space");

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

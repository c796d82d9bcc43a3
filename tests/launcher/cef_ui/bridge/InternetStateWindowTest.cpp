#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/fakes/LauncherContentService.h"
#include "tests/launcher/cef_ui/LauncherContentRoute.h"
#include "tests/launcher/cef_ui/bridge/PageWindowFixture.h"

namespace client {
namespace {

// The main page's internet state against the launcher-content fake, through the engine and
// the program's network queue.
class InternetStateWindowTest : public PageWindowFixture {
 protected:
  void SetUp() override {
    route_.emplace(content_.url("/"));
    PageWindowFixture::SetUp();
  }
  void TearDown() override {
    PageWindowFixture::TearDown();
    route_.reset();
  }
  void engineSettings(browser::Engine::Settings& settings) override {
    settings.contentBaseUrl = content_.url("/");
  }
  // Sets the page's state to `from`, forces a check and reports the state once the check has
  // changed it (or after 20 s).
  std::string checked(bool from, const std::string& tag) {
    return ask(std::string("RODedurova.setInternetState(") + (from ? "true" : "false") + ").then(() => {"
               " window.addEventListener('INTERNET_STATE_EVENT', () => console.info('" + tag +
                   " ' + appData.internetState.state), {once: true});"
               " setTimeout(() => console.info('" + tag + " ' + appData.internetState.state), 20000);"
               " RODedurova.checkInternetStateForceNow(); });",
               tag);
  }

  fakes::LauncherContentService content_;
  std::optional<LauncherContentRoute> route_;
};

TEST_F(InternetStateWindowTest, AnAnsweringContentServerMakesThePageOnline) {
  // Launcher content reaches the page only with a body.
  content_.put("/", "ok");
  EXPECT_EQ(checked(false, "ANSWERED"), "true");
  bool asked = false;
  for (const auto& request : content_.journal()) asked = asked || request.path == "/";
  EXPECT_TRUE(asked) << "the server's root was asked";
}

TEST_F(InternetStateWindowTest, AFailingContentServerMakesThePageOffline) {
  content_.fail("/", 503);
  EXPECT_EQ(checked(true, "FAILED"), "false");
}

}  // namespace
}  // namespace client

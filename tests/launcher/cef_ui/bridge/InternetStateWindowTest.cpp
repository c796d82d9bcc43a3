#include <gtest/gtest.h>

#include <functional>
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
    content_.emplace();
    route_.emplace(content_->url("/"));
    PageWindowFixture::SetUp();
  }
  void TearDown() override {
    PageWindowFixture::TearDown();
    route_.reset();
  }
  void engineSettings(browser::Engine::Settings& settings) override {
    settings.contentBaseUrl = content_->url("/");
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
  bool rootAsked() const {
    for (const auto& request : content_->journal()) {
      if (request.path == "/") return true;
    }
    return false;
  }

  std::optional<fakes::LauncherContentService> content_;
  std::optional<LauncherContentRoute> route_;
};

TEST_F(InternetStateWindowTest, EachCheckAsksTheServerAndAnyAnswerIsOnline) {
  fakes::FakeHttpService::Options samePort;
  samePort.port = content_->http().port();
  struct Step {
    const char* name;
    std::function<void()> server;  // makes the server answer as the step says
    bool from;                     // the page's state before the check
    const char* state;             // after it
  };
  // One cache throughout: an answer kept from an earlier check must not stand for the server.
  const Step steps[] = {
      {"a root that answers with a body", [&] { content_->put("/", "ok"); }, false, "true"},
      {"nothing listens at the server's port", [&] { content_.reset(); }, true, "false"},
      {"a root that answers 404, as the local services' does",
       [&] {
         content_.emplace(samePort);
         content_->fail("/", 404);
       },
       false, "true"},
  };
  int index = 0;
  for (const Step& step : steps) {
    step.server();
    EXPECT_EQ(checked(step.from, "STEP" + std::to_string(index++)), step.state) << step.name;
    if (content_) {
      EXPECT_TRUE(rootAsked()) << step.name << ": the server itself was asked";
    }
  }
}

}  // namespace
}  // namespace client

#include <gtest/gtest.h>

#include <optional>

#include "common/src/net/NetQueue.h"
#include "launcher/browser/WebMessages.h"
#include "launcher/browser/WebViewBrowser.h"
#include "tests/fakes/LauncherContentService.h"
#include "tests/launcher/cef_ui/EngineFixture.h"
#include "tests/launcher/cef_ui/LauncherContentRoute.h"
#include "tests/launcher/cef_ui/LogCapture.h"

namespace client {
namespace {

// The launcher page reads launcher content: its request goes through the launcher scheme and
// the program's network queue to the launcher-content fake.
class LauncherContentWindowTest : public EngineFixture {
 protected:
  void SetUp() override {
    route_.emplace(content_.url("/"));
    queue_ = std::make_shared<varnok::net::NetQueue>();  // after libcurl is loaded
    core_.netQueue = queue_;
    contentBaseUrl_ = content_.url("/");
    EngineFixture::SetUp();
    if (IsSkipped()) return;
    // The engine starts once per process; an earlier test may have started it without content.
    if (browser::Engine::settings().contentBaseUrl != contentBaseUrl_) {
      GTEST_SKIP() << "the engine was started by another test without this content URL";
    }
  }
  void TearDown() override {
    EngineFixture::TearDown();
    queue_.reset();
    route_.reset();
  }
  void engineSettings(browser::Engine::Settings& settings) override {
    settings.contentBaseUrl = contentBaseUrl_;
  }

  fakes::LauncherContentService content_;
  std::optional<LauncherContentRoute> route_;
  std::shared_ptr<varnok::net::NetQueue> queue_;
  std::string contentBaseUrl_;
};

TEST_F(LauncherContentWindowTest, ALauncherPageFetchesCachedContentAcrossOrigins) {
  LogCapture log;
  content_.put("/launcher/news.json", R"({"headline":"hello"})");
  manager()->ShowMainWindow();
  ASSERT_TRUE(runUntil([&] { return manager()->rendererReady; }, std::chrono::seconds(10)));
  auto* view = manager()->GetMainWindow()->GetWebViewForTesting();
  // At its address in the launcher's scheme: the page's rules let it ask no server itself.
  const std::string fetch = "fetch('" + std::string(browser::kContentPrefix) + "launcher/news.json" +
                            "').then(r => r.json()).then(j => console.log('fetched ' + j.headline),"
                            " e => console.log('fetch failed ' + e))";
  view->runScriptForTesting(fetch);
  ASSERT_TRUE(runUntil([&] { return log.has("fetched ") || log.has("fetch failed "); },
                       std::chrono::seconds(15)))
      << "requests at the fake: " << content_.journal().size() << " log: " << log.records().size()
      << (log.records().empty() ? "" : log.records().back());
  EXPECT_TRUE(log.has("fetched hello")) << log.find("fetch failed") << " requests at the fake: " << content_.journal().size();
  // A second read within the freshness comes from the cache.
  view->runScriptForTesting(fetch);
  ASSERT_TRUE(runUntil([&] {
    std::size_t n = 0;
    for (const auto& r : log.records()) n += r.find("fetched hello") != std::string::npos;
    return n == 2;
  }));
  EXPECT_EQ(content_.journal().size(), 1u);
}

}  // namespace
}  // namespace client

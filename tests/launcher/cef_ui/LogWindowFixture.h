#pragma once

#include <memory>

#include "launcher/browser/WebViewBrowser.h"
#include "launcher/cef_ui/RootWindow.h"
#include "tests/launcher/cef_ui/EngineFixture.h"
#include "tests/launcher/cef_ui/TestGame.h"

namespace client {

// The real engine with a running test game whose log windows the launcher opens.
class LogWindowFixture : public EngineFixture {
 protected:
  LogWindowFixture() { TestGame::attachTo(core_, game_); }

  // Opens the log window of instance `id` and waits for its page; null when it never came.
  browser::WebViewBrowser* openLogWindow(unsigned int id) {
    manager()->ShowLogWindow(id);
    browser::WebViewBrowser* view = nullptr;
    EXPECT_TRUE(runUntil([&] {
      for (const auto& w : manager()->GetLogWindows()) view = w->GetWebViewForTesting();
      return view && view->mainFrameUrl().rfind("varnok://launcher/log.html", 0) == 0;
    }));
    return view;
  }

  std::shared_ptr<TestGame> game_ = std::make_shared<TestGame>();
};

}  // namespace client

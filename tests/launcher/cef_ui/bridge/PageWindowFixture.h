#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/browser/UiThread.h"
#include "launcher/browser/WebViewBrowser.h"
#include "launcher/cef_ui/ControllerCore.h"
#include "launcher/cef_ui/ControllerInterface.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "launcher/cef_ui/bridge/BridgeMethod.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/LauncherSettings.h"
#include "tests/common/logging/TempHome.h"
#include "tests/launcher/cef_ui/LogCapture.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"
#include "tests/launcher/cef_ui/bridge/TestController.h"

namespace client {

// The launcher's real page in its main window on a virtual display, driven through a real
// controller in a temporary work directory; the page reports what it sees on its console.
// The test runs the UI thread itself; it skips where no X server could be started.
class PageWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    browser::UiThread::bind();
    controller_ = makeTestController(fs_, home_.dir(), productInstances(), worker_);
    model::DownloadQueue::WriteAccess().get() = model::DownloadQueue{};
    {
      model::LauncherSettings::WriteAccess settings;
      settings.get().disableGPU.reset();
      settings.get().productLibraryDir.clear();
    }
    context_ = std::make_shared<MainContext>(coreOfController(controller_), fs_);
    browser::Engine::Settings settings;
    settings.extensionDirectory = browser::Engine::defaultExtensionDirectory();
    settings.extensionData = {
        {"bridgeOrigin", browser::Value("varnok://launcher/")},
        {ui::kMethodTableKey,
         ui::encodeMethodTable(ControllerInterface(controller_).methodTable())}};
    settings.scheme = "varnok";
    engineSettings(settings);
    if (!context_->Initialize(settings)) GTEST_SKIP() << "No X server could be started";
    context_->GetRootWindowManager()->ShowMainWindow();
    ASSERT_TRUE(runUntil([&] { return context_->GetRootWindowManager()->rendererReady; }))
        << "the page never said it was ready (extension missing?)";
  }
  void TearDown() override {
    if (context_ && context_->GetRootWindowManager()) context_->Shutdown();
    runUntil([] { return false; }, std::chrono::milliseconds(0));
  }

  // What a test adds to the engine's settings; the engine keeps the first test's for the process.
  virtual void engineSettings(browser::Engine::Settings&) {}

  // The product instances of the controller, given its network queue; none by default.
  virtual std::function<controller::ProductManager::InstanceFactory(
      const std::shared_ptr<varnok::net::NetQueue>&)>
  productInstances() {
    return {};
  }

  browser::WebViewBrowser* view() const {
    return context_->GetRootWindowManager()->GetMainWindow()->GetWebViewForTesting();
  }
  // Runs `script` in the page and waits for the console line that starts with `tag`; its rest.
  std::string ask(const std::string& script, const std::string& tag) {
    view()->runScriptForTesting(script);
    return answer(tag);
  }
  // The rest of the page's console line that starts with `tag`, once there is one.
  std::string answer(const std::string& tag) {
    const std::string marker = "OnConsoleMessage: " + tag + " ";
    if (!runUntil([&] { return log_.has(marker); })) return "(no answer to " + tag + ")";
    const std::string record = log_.find(marker);
    return record.substr(record.find(marker) + marker.size());
  }
  // Where screenshots go: QUILL_SCREENSHOT_DIR when set (to look at them), else the test's home.
  std::string shotFile(const std::string& name) const {
    const char* dir = std::getenv("QUILL_SCREENSHOT_DIR");
    return std::string(dir && *dir ? dir : home_.dir().c_str()) + "/" + name + ".png";
  }
  browser::WebViewBrowser::Snapshot snapshot() {
    std::optional<browser::WebViewBrowser::Snapshot> shot;
    view()->snapshotForTesting([&](browser::WebViewBrowser::Snapshot s) { shot = std::move(s); });
    EXPECT_TRUE(runUntil([&] { return shot.has_value(); }));
    return shot.value_or(browser::WebViewBrowser::Snapshot{});
  }

  LogCapture log_;
  TempHome home_;
  varnok::filesystem::posix_filesystem fs_;
  std::shared_ptr<io::xasync::TaskQueueWorker> worker_;  // set before SetUp: with accounts
  std::shared_ptr<controller::LauncherController> controller_;
  std::shared_ptr<MainContext> context_;
};

}  // namespace client

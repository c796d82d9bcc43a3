#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "launcher/browser/UiThread.h"
#include "launcher/browser/WebViewBrowser.h"
#include "launcher/cef_ui/ControllerCore.h"
#include "launcher/cef_ui/ControllerInterface.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "launcher/cef_ui/bridge/BridgeMethod.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"
#include "tests/launcher/core/controller/accounts/LauncherAccountsRig.h"

namespace client {

// The launcher's main window with the page over a real launcher controller with its accounts
// controller (LauncherAccountsRig) against the fakes; start() and quit() are a launcher's start
// and exit. The test runs the UI thread itself; it skips where no X server could be started.
class LauncherPageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    browser::UiThread::bind();
    // The secrets go to the launcher's encrypted file, never to a keyring of this machine.
    rig_.environment.unset("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override { quit(); }

  // The launcher as start-up makes it: the controller, then the UI host, which hands it its
  // callbacks, starts it and shows the main window with the page.
  void start() {
    const auto launcher = rig_.make();
    context_ = std::make_shared<MainContext>(coreOfController(launcher), rig_.filesystem);
    browser::Engine::Settings settings;
    settings.extensionDirectory = browser::Engine::defaultExtensionDirectory();
    settings.extensionData = {
        {"bridgeOrigin", browser::Value("varnok://launcher/")},
        {ui::kMethodTableKey, ui::encodeMethodTable(ControllerInterface(launcher).methodTable())}};
    settings.scheme = "varnok";
    if (!context_->Initialize(settings)) GTEST_SKIP() << "No X server could be started";
    context_->GetRootWindowManager()->ShowMainWindow();
    ASSERT_TRUE(runUntil([&] { return context_->GetRootWindowManager()->rendererReady; }))
        << "the page never said it was ready (extension missing?)";
  }
  void quit() {
    if (context_ && context_->GetRootWindowManager()) context_->Shutdown();
    runUntil([] { return false; }, std::chrono::milliseconds(0));
    context_.reset();
    rig_.release();
  }

  browser::WebViewBrowser* view() const {
    return context_->GetRootWindowManager()->GetMainWindow()->GetWebViewForTesting();
  }

  LauncherAccountsRig rig_;  // its log sink also gets the page's console lines
  std::shared_ptr<MainContext> context_;
};

}  // namespace client

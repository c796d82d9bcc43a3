#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "tests/common/logging/TempHome.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"

namespace client {

// The UI host's main context with its real engine on the virtual display, in a temporary home;
// the test runs the UI thread itself. Tests skip where no X server could be started.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    browser::UiThread::bind();
    context_ = std::make_shared<MainContext>(core_, fs_);
    browser::Engine::Settings settings;
    settings.extensionDirectory = browser::Engine::defaultExtensionDirectory();
    settings.extensionData = {{"bridgeOrigin", browser::Value("varnok://launcher/")}};
    settings.scheme = "varnok";
    engineSettings(settings);
    if (!context_->Initialize(settings)) GTEST_SKIP() << "No X server could be started";
  }
  void TearDown() override {
    if (context_ && context_->GetRootWindowManager()) context_->Shutdown();
    runUntil([] { return false; }, std::chrono::milliseconds(0));
  }

  // What a test adds to the engine's settings.
  virtual void engineSettings(browser::Engine::Settings&) {}

  std::shared_ptr<RootWindowManager> manager() const { return context_->GetRootWindowManager(); }

  TempHome home_;
  varnok::filesystem::posix_filesystem fs_;
  LauncherCore core_;  // what the test gives the context, set before SetUp
  std::shared_ptr<MainContext> context_;
};

}  // namespace client

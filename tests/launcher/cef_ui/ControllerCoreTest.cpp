#include <gtest/gtest.h>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/cef_ui/ControllerCore.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/MethodInfo.h"
#include "launcher/browser/UiThread.h"
#include "tests/launcher/cef_ui/LogCapture.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"

namespace client {
namespace {

TEST(ControllerCoreTest, PageCallsReachTheControllersMethodTable) {
  varnok::filesystem::posix_filesystem filesystem;
  auto controller = std::make_shared<controller::LauncherController>(
      filesystem, varnok::filesystem::path("/nonexistent"), std::nullopt, std::nullopt, nullptr,
      nullptr, nullptr, nullptr, false);
  controller->registerMethods();
  LauncherCore core = coreOfController(controller);
  EXPECT_FALSE(core.hasActiveGame());

  const MethodAnswer unknown = core.runMethod("noSuchMethod", "{}", {});
  EXPECT_FALSE(unknown.success);
  EXPECT_EQ(unknown.errorCode, "MISSING_CONTROLLER_METHOD");
  EXPECT_FALSE(core.runsOnWorker("noSuchMethod"));

  std::shared_ptr<const controller::MethodInfo> withParameters, onWorker;
  for (const auto& method : controller->getMethods()) {
    if (!withParameters && method->hasParameters() && !method->runsOnWorker()) withParameters = method;
    if (!onWorker && method->runsOnWorker()) onWorker = method;
  }
  ASSERT_TRUE(withParameters);
  ASSERT_TRUE(onWorker);
  EXPECT_TRUE(core.runsOnWorker(onWorker->name));
  EXPECT_FALSE(core.runsOnWorker(withParameters->name));
  // Only a method whose answer comes through a future waits on a thread of its own.
  EXPECT_TRUE(core.waitsForFuture("installProduct"));
  EXPECT_FALSE(core.waitsForFuture("requestFullVersionInfo"));  // a worker method without one
  EXPECT_FALSE(core.waitsForFuture(withParameters->name));
  EXPECT_FALSE(core.waitsForFuture("noSuchMethod"));
  const MethodAnswer badParameters = core.runMethod(withParameters->name, "not json", {});
  EXPECT_FALSE(badParameters.success);
  EXPECT_EQ(badParameters.errorCode, "FAILED_TO_PARSE_PARAMS");

  // Calls hold the controller weakly (a pool call may outlive the shutdown, which releases the
  // core): once it is gone, they say so.
  const auto runMethod = core.runMethod;
  core = LauncherCore{};
  controller.reset();
  EXPECT_EQ(runMethod("noSuchMethod", "", {}).errorCode, "SHUTTING_DOWN");
}

TEST(ControllerCoreTest, NoControllerGivesAnEmptyCore) {
  const LauncherCore core = coreOfController(nullptr);
  EXPECT_FALSE(core.runMethod);
  EXPECT_FALSE(core.start);
  EXPECT_FALSE(core.hasActiveGame);
}

TEST(ControllerCoreTest, ACookieCleanUpWithoutTheUiHostIsIgnoredWithAWarning) {
  browser::UiThread::bind();
  LogCapture log;
  CleanupXalCookies();
  // The identity layer completes its request as soon as the call returns; the check runs on the
  // UI thread.
  EXPECT_FALSE(log.has("cleanup xal cookies"));
  drainUiThread();
  EXPECT_TRUE(log.has("Request to cleanup xal cookies ignored due to missing main context"));
}

}  // namespace
}  // namespace client

#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/net/ContentHosts.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/core/game/callbacks/GameCallbacksTestSupport.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"
#include "tools/devservices/DevServices.h"

namespace e2e {

// One launcher against the local services: the real launcher controller and the UI host's main
// context (without a display), so that Play goes through the page's "downloadConfiguration"
// and the UI host's own start-game callback to the game controller and a real Java game. The
// services are tools/devservices, hosted in this process on ports the system picks, and the
// launcher's service settings point at them. Every wait is bounded.
class GameLaunchFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kPatience{90};

  void SetUp() override;
  void TearDown() override;

  // Starts the launcher (the first look at the release profile does it too).
  void startLauncher();
  // The built-in profile that follows the newest release.
  std::string releaseProfileId();
  // Changes the release profile before a play.
  void editReleaseProfile(const std::function<void(model::quillmere_java::QuillmereJavaConfiguration&)>& edit);
  // Offers a version made from the root release "1.0" (renamed `id`) after `edit`, and makes
  // the release profile play it. Before the launcher starts.
  void offerVersion(const std::string& id, const std::function<void(Json::Value&)>& edit);

  struct Launch {
    std::optional<model::GameInstance> instance;  // its last state
    std::shared_ptr<testsupport::RecordingConsumer> log;  // its log window, attached at once
    std::vector<std::string> lines() const;  // the log window's messages
    // The game's line starting with `prefix` (the rest), or "(none)".
    std::string gameLine(const std::string& prefix) const;
  };
  // Presses Play on the release profile: the method's answer.
  client::MethodAnswer pressPlay();
  // Presses Play on the release profile and follows the models until the instance has ended
  // (Ended, Crashed or LaunchFailed) and the launcher is idle again.
  Launch play();

  // The entry of the launch's download, and every progress value it showed, in order.
  std::optional<model::DownloadQueueEntry> downloadOf(const model::GameInstance& instance) const;
  std::vector<double> progressSeen() const;

  // Points the Java runtimes' manifest at a port that refuses connections (offline).
  void takeRuntimeServiceOffline();

  std::filesystem::path work() const { return home_.workDirectory(); }
  std::filesystem::path runtimeDirectory() const;

  testsupport::TemporaryHome home_;
  testsupport::LogCapture log_;
  varnok::filesystem::posix_filesystem fs_;
  std::unique_ptr<devservices::DevServices> services_;
  std::shared_ptr<controller::LauncherController> controller_;
  std::shared_ptr<client::MainContext> context_;
  std::atomic<int> mainWindowShown_{0};
  std::atomic<int> mainWindowHidden_{0};

 private:
  std::string releaseProfile_;
  ServiceAddresses savedAddresses_;
  BuildInfo savedBuild_;
  varnok::net::ContentHosts savedHosts_;
  model::Subscription progressWatch_;
  mutable std::mutex progressLock_;
  std::vector<double> progress_;  // Guarded by progressLock_.
  std::unique_ptr<fakes::RefusingPort> offline_;
};

}  // namespace e2e

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "tests/e2e/game_launch/LocalLauncher.h"
#include "tests/launcher/core/game/callbacks/GameCallbacksTestSupport.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"

namespace e2e {

// One launcher against the local services (LocalLauncher) in a fresh temporary home, with the
// launch followed through the models and the game's log window. Every wait is bounded.
class GameLaunchFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kPatience{90};

  void SetUp() override;
  void TearDown() override;

  void startLauncher() { launcher_->start(); }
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
  client::MethodAnswer pressPlay() { return launcher_->pressPlay(kPatience); }
  // Presses Play on the release profile and follows the models until the instance has ended
  // (Ended, Crashed or LaunchFailed) and the launcher is idle again.
  Launch play();

  // The entry of the launch's download, and every progress value it showed, in order.
  std::optional<model::DownloadQueueEntry> downloadOf(const model::GameInstance& instance) const;
  std::vector<double> progressSeen() const;

  std::filesystem::path work() const { return home_.workDirectory(); }
  std::filesystem::path runtimeDirectory() const;

  testsupport::TemporaryHome home_;
  testsupport::LogCapture log_;
  std::unique_ptr<LocalLauncher> launcher_;
  devservices::DevServices* services_ = nullptr;

 private:
  model::Subscription progressWatch_;
  mutable std::mutex progressLock_;
  std::vector<double> progress_;  // Guarded by progressLock_.
};

}  // namespace e2e

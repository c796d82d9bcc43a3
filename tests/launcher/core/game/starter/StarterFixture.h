/*
 * Builds the state a launch test needs and tears it down again. The constructor starts the event
 * thread, puts a single record into the shared instance model, then wires callbacks and instance
 * to that record through the same id. Tests prepare files in the temporary work directory, obtain
 * a starter that works on the fixture's own instance, and read results back through the log
 * messages or the model record.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/launch/AssetIndex.h"
#include "launcher/core/game/starter/ClientStarter.h"
#include "launcher/core/game/starter/QuillmereInstance.h"
#include "launcher/core/model/GameInstances.h"
#include "tests/launcher/core/game/callbacks/GameCallbacksTestSupport.h"
#include "tests/support/environment/TemporaryHome.h"

namespace quillmere_java {

// One launch record in a fresh work directory, with its callbacks (a recording log window
// attached), the game instance in the model and a launcher controller whose event thread runs.
class StarterFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kInstanceId = 7;

  StarterFixture() {
    controller_ = std::make_shared<controller::LauncherController>(
        filesystem_, path(home_.workDirectory()), std::nullopt, std::nullopt, nullptr, nullptr,
        nullptr, nullptr, false);
    // Runs until the destructor stops it.
    controller_->getEventThread()->start();
    {
      // The block ends this write access before the callbacks are built; clearing first leaves 7
      // as the sole id in the model.
      model::GameInstances::WriteAccess access;
      access.get().instances.clear();
      model::GameInstance record;
      record.id = kInstanceId;
      access.get().instances.push_back(record);
    }
    callbacks_ = std::make_shared<GameCallbacks>(kInstanceId, filesystem_, "1.0", [](std::uint32_t) {});
    callbacks_->SetLogConsumer(log_);
    instance_.id = kInstanceId;
    instance_.versionId = "1.0";
    instance_.workDirectory = path(home_.workDirectory());
    instance_.gameDirectory = path(home_.workDirectory() / "game");
    instance_.gameCallbacks = callbacks_;
    instance_.gameJar = std::make_shared<GameJar>("1.0", varnok::filesystem::path::from_generic_string("1.0/1.0.jar"),
                                                  std::nullopt, std::nullopt, std::nullopt);
    // The name "idx" has to match the idx.json that loadIndex writes.
    instance_.assetIndex = std::make_shared<AssetIndex>("idx", std::nullopt, std::nullopt, std::nullopt);
  }
  ~StarterFixture() override {
    // Both calls come before members are destroyed, so the log window is detached and the thread
    // stopped while everything they use still exists.
    callbacks_->ClearLogConsumer();
    controller_->getEventThread()->stop();
  }

  static varnok::filesystem::path path(const std::filesystem::path& p) {
    return varnok::filesystem::path(p.string());
  }
  std::filesystem::path work() const { return home_.workDirectory(); }
  static void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the content is on disk on
    // return; an existing file is overwritten.
    std::ofstream(file, std::ios::binary) << content;
  }
  static std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Writes assets/indexes/idx.json and loads it into the record.
  void loadIndex(const std::string& json) {
    writeFile(work() / "assets" / "indexes" / "idx.json", json);
    // A true result from load means failure. The assertion leaves only this helper, so the calling
    // test continues.
    ASSERT_FALSE(instance_.assetIndex->load(instance_.AssetsDirectory(), filesystem_));
  }
  std::shared_ptr<ClientStarter> makeStarter() {
    // The starter gets plain pointers to the instance and filesystem, so it must not outlive the
    // fixture; instance changes made later remain visible to it.
    return std::make_shared<ClientStarter>(controller_, &instance_, callbacks_, &filesystem_);
  }
  // The log window's messages so far.
  std::vector<std::string> messages() {
    // Flushing first brings entries still pending in the callbacks to the recorder.
    callbacks_->FlushLogEntries();
    std::vector<std::string> texts;
    for (const LogEntry& entry : log_->entries())
      texts.push_back(entry.message);
    return texts;
  }
  std::size_t countMessage(const std::string& text) {
    // Counts whole-message matches, not substrings.
    const auto all = messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }
  model::GameInstance record() {
    model::GameInstances::WriteAccess access;
    // Returns a copy taken under the access; the record must still exist, as the lookup result is
    // dereferenced unchecked.
    return *access.peek().findById(kInstanceId);
  }

  testsupport::TemporaryHome home_;
  varnok::filesystem::posix_filesystem filesystem_;
  std::shared_ptr<controller::LauncherController> controller_;
  std::shared_ptr<testsupport::RecordingConsumer> log_ = std::make_shared<testsupport::RecordingConsumer>();
  std::shared_ptr<GameCallbacks> callbacks_;
  QuillmereInstance instance_;
};

}  // namespace quillmere_java

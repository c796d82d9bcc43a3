#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/LogConsumer.h"
#include "launcher/core/game/process/Process.h"
#include "launcher/core/model/GameInstances.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"

namespace testsupport {

// A log window: keeps every batch it is handed. Any thread.
class RecordingConsumer : public LogConsumer {
 public:
  void OnLogEntries(const std::vector<LogEntry>& entries) override {
    std::lock_guard lock(mutex_);
    batches_.push_back(entries);
    changed_.notify_all();
  }

  std::vector<std::vector<LogEntry>> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }

  std::vector<LogEntry> entries() {
    std::vector<LogEntry> all;
    for (const auto& batch : batches())
      all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }

  // Waits (bounded) until at least `count` entries have come.
  ::testing::AssertionResult waitForEntries(std::size_t count) {
    std::unique_lock lock(mutex_);
    const bool came = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      std::size_t total = 0;
      for (const auto& batch : batches_)
        total += batch.size();
      return total >= count;
    });
    if (came)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "fewer than " << count << " entries came";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<LogEntry>> batches_;
};

// A process driven by the test: it hands the game callbacks the chunks and the exit the test
// chooses, and can refuse each step.
class ScriptedProcess : public Process {
 public:
  bool refuseRedirect = false;
  bool refuseStart = false;
  bool refuseExitWatch = false;
  // Reports this exit inside setExitCallback, as a child that ended at once can.
  std::optional<int> exitAtSubscription;

  bool start(std::string& error) override {
    error = refuseStart ? "start refused" : "";
    return !refuseStart;
  }
  std::uint64_t processId() const override { return 4242; }
  bool setExitCallback(ExitCallback callback, std::string& error) override {
    error = refuseExitWatch ? "exit watch refused" : "";
    if (refuseExitWatch)
      return false;
    exit_ = std::move(callback);
    if (exitAtSubscription)
      exit_(*exitAtSubscription);
    return true;
  }
  bool redirectOutput(std::string& error, OutputCallback callback) override {
    error = refuseRedirect ? "pipe refused" : "";
    output_ = std::move(callback);
    return !refuseRedirect;
  }
  bool kill() override { return false; }
  varnok::filesystem::path executablePath() const override {
    return varnok::filesystem::path("/opt/runtime/bin/java");
  }

  void emit(const std::string& chunk) { output_(chunk); }
  void end(int exitCode) { exit_(exitCode); }

 private:
  OutputCallback output_;
  ExitCallback exit_;
};

// What the end callback was told.
struct EndRecord {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;                            // Guarded by mutex.
  std::shared_ptr<model::CrashData> crash;  // Guarded by mutex.

  quillmere_java::GameCallbacks::EndCallback callback() {
    return [this](std::shared_ptr<model::CrashData> data) {
      std::lock_guard lock(mutex);
      ++calls;
      crash = std::move(data);
      changed.notify_all();
    };
  }

  ::testing::AssertionResult waitForEnd() {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, std::chrono::seconds(20), [this] { return calls > 0; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the game's end was not reported";
  }
};

// One game instance (id kInstanceId) in the gameInstances model, the callbacks for it, a log
// capture and a temporary home.
class GameCallbacksTestBase : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kInstanceId = 7;
  static constexpr const char* kVersionId = "1.20.4";

  GameCallbacksTestBase() {
    model::GameInstances::WriteAccess games;
    games.get().instances.clear();
    model::GameInstance instance;
    instance.id = kInstanceId;
    instance.productId = "quillmere-java";
    instance.state = model::GameInstanceState::Waiting;
    games.get().instances.push_back(instance);
  }

  model::GameInstance instance() {
    model::GameInstances::WriteAccess games;
    return *games.peek().findById(kInstanceId);
  }

  std::shared_ptr<quillmere_java::GameCallbacks> makeCallbacks(
      varnok::filesystem::base_filesystem& filesystem) {
    auto callbacks = std::make_shared<quillmere_java::GameCallbacks>(
        kInstanceId, filesystem, kVersionId, [this](std::uint32_t id) { startedWithToken_ = id; });
    // The scripts run as the game in the work directory.
    callbacks->SetGameDirectory(varnok::filesystem::path(work()));
    return callbacks;
  }

  std::string work() const { return home_.workDirectory().string(); }

  TemporaryHome home_;
  LogCapture log_;
  varnok::filesystem::posix_filesystem filesystem_;
  EndRecord end_;
  std::optional<std::uint32_t> startedWithToken_;
};

}  // namespace testsupport

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/core/game/process/Process.h"

namespace testsupport {

// What one started process reported: its chunks of output and its exit, from its threads.
struct ProcessRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> chunks;  // Guarded by mutex.
  std::optional<int> exitCode;      // Guarded by mutex.
  int exitCalls = 0;                // Guarded by mutex.
  bool outputAfterExit = false;     // Guarded by mutex.

  std::string output() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const std::string& chunk : chunks)
      all += chunk;
    return all;
  }

  // Waits (bounded) for the exit report.
  ::testing::AssertionResult waitForExit(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, limit, [this] { return exitCode.has_value(); }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no exit reported within " << limit.count() << " s";
  }
};

// Creates `executable` with `arguments` in `directory`, redirected into `record`, started and
// subscribed; an empty pointer (with a test failure) when a step fails.
inline std::shared_ptr<Process> startRecorded(varnok::filesystem::base_filesystem& filesystem,
                                              const std::string& directory,
                                              const std::string& executable,
                                              std::vector<std::string> arguments,
                                              const std::shared_ptr<ProcessRecord>& record) {
  auto process = Process::create(filesystem, varnok::filesystem::path(directory),
                                 varnok::filesystem::path(executable), std::move(arguments));
  std::string error;
  const bool redirected = process->redirectOutput(error, [record](const std::string& chunk) {
    std::lock_guard lock(record->mutex);
    record->outputAfterExit |= record->exitCode.has_value();
    record->chunks.push_back(chunk);
  });
  EXPECT_TRUE(redirected) << error;
  const bool started = redirected && process->start(error);
  EXPECT_TRUE(started) << error;
  const bool subscribed = started && process->setExitCallback(
                                         [record](int code) {
                                           std::lock_guard lock(record->mutex);
                                           record->exitCode = code;
                                           ++record->exitCalls;
                                           record->changed.notify_all();
                                         },
                                         error);
  EXPECT_TRUE(subscribed) << error;
  return subscribed ? process : nullptr;
}

}  // namespace testsupport

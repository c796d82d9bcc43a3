#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/io/xal/XalMultiUserStorage.h"
#include "launcher/core/utils/CoreFileUtils.h"
#include "tests/launcher/core/io/LogRecorder.h"
#include "tests/launcher/core/io/LogSearch.h"
#include "tests/launcher/core/io/SecretScan.h"
#include "tests/launcher/core/io/xal/MemoryTokenStorage.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

// A multi-user storage over a temporary work directory and an in-memory token storage,
// registered on a queue of its own that the test pumps by hand, so that every event is answered
// before the helper that raised it returns.
class XalStorageFixture : public ::testing::Test {
 protected:
  XalStorageFixture() {
    std::filesystem::create_directories(environment.root() / "work");
    saveThread->start();
    XTaskQueueCreate(XTaskQueueDispatchMode::Manual, XTaskQueueDispatchMode::Manual, &queue);
  }
  ~XalStorageFixture() override {
    storage.reset();
    expectNoSecretLeaked(log, log.records(), environment.root() / "work");
    saveThread->stop();
    XTaskQueueCloseHandle(queue);
  }

  // Makes (or remakes) the storage and initializes it; `withTokenStorage` false gives none.
  void open(bool withTokenStorage = true) {
    storage.reset();
    storage = std::make_unique<io::XalMultiUserStorage>(
        &filesystem, work, saveThread, withTokenStorage ? tokens : nullptr);
    ASSERT_EQ(storage->initialize(queue), S_OK);
  }
  // Destroys the storage, which writes a pending save at once.
  void close() { storage.reset(); }

  XalPlatformOperationResult write(const std::string& key, const std::string& content) {
    std::optional<XalPlatformOperationResult> result;
    EXPECT_EQ(xal::raiseStorageWrite(key, content, [&](auto r) { result = r; }), S_OK);
    pump();
    EXPECT_TRUE(result) << "the write of " << key << " was not completed";
    return result.value_or(XalPlatformOperationResult_Failure);
  }
  // The content read, or nothing when the read failed.
  // lastRead tells how the read was completed.
  std::optional<std::string> read(const std::string& key) {
    std::optional<std::optional<std::string>> result;
    EXPECT_EQ(xal::raiseStorageRead(key,
                                    [&](auto r, std::string data) {
                                      lastRead = r;
                                      result = r == XalPlatformOperationResult_Success
                                                   ? std::optional<std::string>(data)
                                                   : std::nullopt;
                                    }),
              S_OK);
    pump();
    EXPECT_TRUE(result) << "the read of " << key << " was not completed";
    return result.value_or(std::nullopt);
  }
  XalPlatformOperationResult clear(const std::string& key) {
    std::optional<XalPlatformOperationResult> result;
    EXPECT_EQ(xal::raiseStorageClear(key, [&](auto r) { result = r; }), S_OK);
    pump();
    EXPECT_TRUE(result) << "the clear of " << key << " was not completed";
    return result.value_or(XalPlatformOperationResult_Failure);
  }
  void pump() {
    while (XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0)) {
    }
  }

  // The file layer's entry, or nothing.
  std::optional<std::string> inFile(const std::string& userMap, const std::string& key) {
    const auto data = storage->dataForTesting();
    const auto map = data.credentials.find(userMap);
    if (map == data.credentials.end() || map->second.count(key) == 0)
      return std::nullopt;
    return map->second.at(key);
  }

  varnok::filesystem::path file(const std::string& name) const { return work / name; }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(environment.root() / "work" / name);
  }
  // Writes a file sealed for the current user, as the launcher or the game would.
  void writeSealed(const std::string& name, const std::string& text) {
    ASSERT_FALSE(varnok::filesystem::writeWholeFileProtected(filesystem, file(name), text));
  }
  // The plain text of a sealed file.
  std::string readSealed(const std::string& name) {
    std::string text;
    EXPECT_FALSE(varnok::filesystem::readWholeFileProtected(filesystem, file(name), text));
    return text;
  }
  bool logged(const std::string& text) const { return anyContains(log.records(), text); }
  bool crumbed(const std::string& text) const { return anyContains(log.breadcrumbs(), text); }
  bool reported(const std::string& text) const { return anyContains(log.reports(), text); }

  ScopedEnvironment environment;
  LogRecorder log;
  varnok::filesystem::posix_filesystem filesystem;
  varnok::filesystem::path work{(environment.root() / "work").string()};
  XalPlatformOperationResult lastRead = XalPlatformOperationResult_Failure;
  std::shared_ptr<EventThread> saveThread = EventThread::create();
  std::shared_ptr<MemoryTokenStorage> tokens = std::make_shared<MemoryTokenStorage>();
  XTaskQueueHandle queue = nullptr;
  std::unique_ptr<io::XalMultiUserStorage> storage;
};

// The exports of the real libquillmere-core.so, loaded as the bootstrapper loads it.
#include <dlfcn.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/src/logging/LogSystem.h"
#include "launcher/application/Exports.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

namespace {

class CoreLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reopen channel goes in the test's own runtime directory, which must be private.
    std::filesystem::permissions(environment_.root() / "runtime",
                                 std::filesystem::perms::owner_all);
    handle_ = dlopen(QUILL_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }

  template <class F>
  F find(const char* name) {
    auto function = reinterpret_cast<F>(dlsym(handle_, name));
    EXPECT_NE(function, nullptr) << name;
    return function;
  }

  // Hands the library a log system whose records the test keeps; `onRecord` sees each one.
  void takeRecords(std::function<void(std::string_view)> onRecord = nullptr) {
    logSystem_ = std::make_shared<logging::LogSystem>([this, onRecord](std::string_view record) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.emplace_back(record);
      }
      if (onRecord)
        onRecord(record);
    });
    find<SetLoggerFunction>("SetLogger")(&logSystem_);
  }

  int count(const std::string& suffix) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(records_.begin(), records_.end(),
                                          [&](const std::string& r) { return r.ends_with(suffix); }));
  }

  ScopedEnvironment environment_;
  void* handle_ = nullptr;
  std::shared_ptr<logging::LogSystem> logSystem_;
  std::mutex mutex_;
  std::vector<std::string> records_;
};

TEST_F(CoreLibraryTest, ExportsTheSetOfVersionOne) {
  EXPECT_EQ(find<GetABIVersionFunction>("GetABIVersion")(), 1);
  for (const char* name : {"SetBootstrapLicenseInfo", "SetBootstrapVersionInfo", "SetLauncherType",
                           "SetLogger", "SetUpdateManifestURL", "RunLauncher"}) {
    EXPECT_NE(dlsym(handle_, name), nullptr) << name;
  }
  // Everything else stays inside the library.
  EXPECT_EQ(dlsym(handle_, "_Z14initModelTypesv"), nullptr);
}

TEST_F(CoreLibraryTest, LauncherTypeAcceptsTheTwoLauncherNames) {
  auto setLauncherType = find<SetLauncherTypeFunction>("SetLauncherType");
  EXPECT_TRUE(setLauncherType("quillmere"));
  EXPECT_TRUE(setLauncherType("unified"));
  EXPECT_FALSE(setLauncherType("Quillmere"));
  EXPECT_FALSE(setLauncherType(""));
}

TEST_F(CoreLibraryTest, BootstrapVersionRegistersTheModelTypesOnce) {
  takeRecords();
  auto setVersion = find<SetBootstrapVersionInfoFunction>("SetBootstrapVersionInfo");
  setVersion("1.0.0", "0123", "2024-01-01T00:00:00Z");
  setVersion("1.0.1", "4567", "2024-01-02T00:00:00Z");
  EXPECT_EQ(count("] Initiated models"), 1);
}

TEST_F(CoreLibraryTest, WithAnExternalLoggerNoLogFileIsOpened) {
  // The launcher ends as on SIGTERM once its window is shown.
  takeRecords([](std::string_view record) {
    if (record.ends_with("Headless UI: main window shown"))
      raise(SIGTERM);
  });
  const std::filesystem::path work = environment_.root() / "work";
  auto runLauncher = find<RunLauncherFunction>("RunLauncher");
  ASSERT_EQ(runLauncher(work.c_str(), nullptr, "", 0, nullptr), 0);
  EXPECT_TRUE(std::filesystem::is_directory(work));
  EXPECT_FALSE(std::filesystem::exists(work / "launcher_log.txt"));
  EXPECT_TRUE(std::filesystem::exists(work / "clientId.txt"));
  EXPECT_EQ(count("] Main process: true"), 1);
  EXPECT_EQ(count("] Received SIGTERM: closing the launcher"), 1);
}

}  // namespace

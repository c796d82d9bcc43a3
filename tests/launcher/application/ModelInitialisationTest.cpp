#include "launcher/application/ModelInitialisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <json/value.h>
#include <string>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/text/Base64.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/model/Constants.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/Versions.h"
#include "launcher/platform/system/PlatformFacts.h"
#include "tests/launcher/core/io/LogRecorder.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

namespace {

namespace fs = varnok::filesystem;

class ModelInitialisationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initModelTypes();
    workDir_ = environment_.root() / "work";
    std::filesystem::create_directories(workDir_);
    setBootstrapRecord(false);
  }
  void TearDown() override {
    setBootstrapRecord(false);
    platform::setPlatformFactsForTesting(savedFacts_);
  }

  static void setBootstrapRecord(bool present) {
    model::Versions::WriteAccess access;
    if (present)
      access.get().bootstrap = model::VersionInfo("1.2.3", "abc", "2024-01-01T00:00:00Z");
    else
      access.get().bootstrap.reset();
  }

  void initialize(bool disableGPU = false, bool debugGPU = false) {
    initializeModels(filesystem_, fs::path(workDir_.string()), fs::path("/opt/launcher"),
                     disableGPU, debugGPU);
  }

  static model::SystemInfo systemInfo() {
    model::SystemInfo::WriteAccess access;
    return access.peek();
  }
  static model::Constants constants() {
    model::Constants::WriteAccess access;
    return access.peek();
  }

  ScopedEnvironment environment_;
  fs::posix_filesystem filesystem_;
  std::filesystem::path workDir_;
  const platform::PlatformFacts savedFacts_ = platform::platformFacts();
};

TEST_F(ModelInitialisationTest, SystemInfoDescribesTheInstallation) {
  initialize();
  const model::SystemInfo info = systemInfo();
  EXPECT_EQ(info.name, "linux");
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.displayName, platform::platformFacts().productName);
  EXPECT_FALSE(info.displayName.empty());
  EXPECT_EQ(info.kernel.rfind("Linux ", 0), 0u) << info.kernel;
  EXPECT_EQ(info.workDir, workDir_.string());
  EXPECT_EQ(info.appDir, "/opt/launcher");
  EXPECT_EQ(info.arch, platform::platformFacts().architecture);
  EXPECT_TRUE(info.capabilities.clipboard);
  EXPECT_TRUE(info.capabilities.fileDialogs);
  EXPECT_EQ(info.updateMethod, "manual");

  std::ifstream file(workDir_ / "clientId.txt");
  std::string clientId;
  std::getline(file, clientId);
  ASSERT_EQ(clientId.size(), 36u);
  EXPECT_EQ(info.clientId, varnok::text::base64Encode(clientId));
  EXPECT_EQ(info.clientId.size(), 48u);
}

TEST_F(ModelInitialisationTest, UpdateMethodFollowsTheBootstrapRecord) {
  setBootstrapRecord(true);
  initialize();
  EXPECT_EQ(systemInfo().updateMethod, "restart");
  model::Versions::WriteAccess access;
  EXPECT_EQ(access.peek().core.name, buildInfo().version);
  EXPECT_EQ(access.peek().core.commit, buildInfo().commitHash);
  EXPECT_EQ(access.peek().core.time, buildInfo().buildTime);
}

TEST_F(ModelInitialisationTest, LongClientIdIsCutTo64Characters) {
  std::ofstream(workDir_ / "clientId.txt") << std::string(100, 'x');
  initialize();
  EXPECT_EQ(systemInfo().clientId, varnok::text::base64Encode(std::string(100, 'x')).substr(0, 64));
}

TEST_F(ModelInitialisationTest, ConstantsFollowArchitectureAndFlags) {
  const struct {
    const char* architecture;
    std::string_view arguments;
  } cases[] = {{"x86_64", defaultJvmArguments64},
               {"arm64", defaultJvmArguments64},
               {"x86", defaultJvmArguments32}};
  for (const auto& c : cases) {
    platform::PlatformFacts facts = savedFacts_;
    facts.architecture = c.architecture;
    platform::setPlatformFactsForTesting(facts);
    initialize(true, false);
    const model::Constants values = constants();
    EXPECT_EQ(values.defaultJVMArguments, c.arguments) << c.architecture;
    EXPECT_EQ(values.defaultGameDirectory, workDir_.string());
    EXPECT_EQ(values.defaultJavaExecutable, "");
    EXPECT_TRUE(values.disableGPUCommandLine);
    EXPECT_FALSE(values.debugGPU);
  }
}

TEST_F(ModelInitialisationTest, ContextsAttachInOrderOnlyWithACrashReporter) {
  SentryAPI::destroyInstanceForTesting();
  attachCrashReportContexts();  // nothing to attach to: no crash
  LogRecorder recorder;
  initialize();
  attachCrashReportContexts();
  const Json::Value extra = SentryAPI::instance()->eventRecordForTesting()["extra"];
  for (const char* name : {"system_info", "settings", "profiles_settings"}) {
    ASSERT_TRUE(extra.isMember(name)) << name;
  }
  EXPECT_NE(extra["system_info"].asString().find("\"updateMethod\""), std::string::npos);
}

TEST_F(ModelInitialisationTest, ModelTypesRegisterOnce) {
  LogRecorder recorder;
  initModelTypes();
  initModelTypes();
  EXPECT_TRUE(std::none_of(recorder.records().begin(), recorder.records().end(),
                           [](const std::string& r) { return r.ends_with("Initiated models"); }));
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "common/src/build/BuildInfo.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/LauncherManifest.h"
#include "launcher/core/controller/LauncherUpdateSelection.h"
#include "launcher/core/controller/UpdateCheckHandler.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/Versions.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/FakeLauncherManifest.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/core/controller/ControllerTestBase.h"

namespace controller {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPattern = "/launcher/*/launcher.json";

class UpdateCheckTest : public ControllerTestBase {
 protected:
  void SetUp() override {
    ControllerTestBase::SetUp();
    ASSERT_TRUE(varnok::net::CurlApi::load());
    netQueue_ = std::make_shared<varnok::net::NetQueue>();
    makeController();
    model::Versions::WriteAccess versions;
    versions.get().core.name = "1.2.3";
  }

  void serve(const std::string& path, std::vector<fakes::FakeLauncherRelease> releases,
             const std::string& component = "launcher-core-ado") {
    server_.route("GET", path,
                  fakes::launcherManifest(fakes::launcherManifestJson(component, releases)));
  }
  void useManifest(const std::string& url) {
    LauncherController::setUpdateManifestUrl(url.c_str());
  }
  static model::VersionInfo core() {
    model::Versions::WriteAccess versions;
    return versions.peek().core;
  }
  std::string messageOfCheck() {
    const MethodAnswer answer = call("checkForUpdates");
    EXPECT_TRUE(answer.error);
    return answer.error ? answer.error->errorMessage : "";
  }

  fakes::FakeHttpService server_;
};

TEST_F(UpdateCheckTest, WithoutAnAddressTheAnswerIsNoUpdateAtOnce) {
  EXPECT_EQ(call("checkForUpdates").result, R"({"value":false})");
  EXPECT_TRUE(server_.journal().empty());
}

TEST_F(UpdateCheckTest, TheReleaseChannelReadsTheAddressItself) {
  serve(kPattern, {{"1.2.3"}});
  useManifest(server_.url(kPattern));
  EXPECT_EQ(call("checkForUpdates").result, R"({"value":false})");
  EXPECT_FALSE(core().updateAvailable);
  EXPECT_EQ(core().upstreamVersion, "1.2.3");
  ASSERT_EQ(server_.journal().size(), 1u);
}

TEST_F(UpdateCheckTest, AnyOtherVersionNameIsAnUpdateOlderOrNewer) {
  int served = 0;
  for (const char* offered : {"1.2.4", "1.2.2", "1.2.3 "}) {
    const std::string path = "/launcher/" + std::to_string(++served) + "/launcher.json";
    serve(path, {{offered}});
    useManifest(server_.url(path));
    EXPECT_EQ(call("checkForUpdates").result, R"({"value":true})") << offered;
    EXPECT_TRUE(core().updateAvailable);
    EXPECT_EQ(core().upstreamVersion, offered);
  }
}

TEST_F(UpdateCheckTest, ABetaChannelReadsItsHashedAddress) {
  const std::string betaPath = hashedManifestPath("launcher", kPattern, "beta");
  serve(kPattern, {{"1.2.3"}});
  serve(betaPath, {{"2.0.0"}});
  ASSERT_TRUE(call("setChannel", R"({"value":"beta"})").success);
  useManifest(server_.url(kPattern));
  EXPECT_EQ(call("checkForUpdates").result, R"({"value":true})");
  ASSERT_EQ(server_.journal().size(), 1u);
  EXPECT_EQ(server_.journal()[0].path, betaPath);
  EXPECT_EQ(core().upstreamVersion, "2.0.0");
}

TEST_F(UpdateCheckTest, TheVersionsModelIsWrittenBeforeTheAnswer) {
  serve(kPattern, {{"9.9.9"}});
  useManifest(server_.url(kPattern));
  std::atomic<bool> answered{false};
  std::atomic<bool> modelBeforeAnswer{false};
  const auto subscription = model::Versions::subscribe(
      [&](const model::Versions& versions) {
        if (versions.core.updateAvailable)
          modelBeforeAnswer = !answered;
      },
      false);
  EXPECT_TRUE(call("checkForUpdates").success);
  answered = true;
  EXPECT_TRUE(modelBeforeAnswer);
}

TEST_F(UpdateCheckTest, AMissingComponentFailsAndLeavesTheModel) {
  serve(kPattern, {{"9.9.9"}}, "something-else");
  useManifest(server_.url(kPattern));
  EXPECT_EQ(messageOfCheck(),
            "Launcher manifest did not contain the launcher-core-ado component while checking "
            "for updates.");
  EXPECT_FALSE(core().upstreamVersion.has_value());
}

TEST_F(UpdateCheckTest, AnEmptyReleaseListFails) {
  serve(kPattern, {});
  useManifest(server_.url(kPattern));
  EXPECT_EQ(messageOfCheck(),
            "Launcher manifest had no release of the launcher-core-ado component while checking "
            "for updates.");
}

TEST_F(UpdateCheckTest, ABodyThatIsNoLauncherManifestFails) {
  int served = 0;
  for (const char* body : {"", "not json", R"({"launcher-core-ado":[{"unknown":1}]})",
                           R"({"launcher-core-ado":[{"availability":{"group":-1}}]})"}) {
    const std::string path = "/launcher/" + std::to_string(++served) + "/launcher.json";
    server_.route("GET", path, [body](const fakes::FakeRequest&) {
      return fakes::FakeResponse::text(body);
    });
    useManifest(server_.url(path));
    EXPECT_EQ(messageOfCheck(), "Launcher manifest was not valid while checking for updates.")
        << body;
  }
}

TEST_F(UpdateCheckTest, AnOversizedManifestFailsWithoutBeingKept) {
  server_.route("GET", kPattern, [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::text(std::string(5 * 1024 * 1024, ' '));
  });
  useManifest(server_.url(kPattern));
  EXPECT_EQ(messageOfCheck().rfind("Network request failed while checking for updates: ", 0), 0u);
}

TEST_F(UpdateCheckTest, AFailedRequestIsNotRetried) {
  server_.route("GET", kPattern,
                [](const fakes::FakeRequest&) { return fakes::FakeResponse::text("", 503); });
  useManifest(server_.url(kPattern));
  EXPECT_EQ(messageOfCheck().rfind("Network request failed while checking for updates: ", 0), 0u);
  EXPECT_EQ(server_.journal().size(), 1u);
}

TEST_F(UpdateCheckTest, AnUnreachableHostFailsWithTheNetworkError) {
  fakes::RefusingPort refusing;
  useManifest(refusing.url(kPattern));
  const std::string message = messageOfCheck();
  const std::string prefix = "Network request failed while checking for updates: ";
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_GT(message.size(), prefix.size()) << "the network error text follows";
}

TEST(UpdateCheckHandlerTest, ARequestDroppedWithoutAnAnswerStillAnswersTheCall) {
  auto handler = std::make_unique<UpdateCheckHandler>(lanyte::SelectionStrategy::STABLE_VERSIONS,
                                                      0, "launcher-core-ado");
  auto answer = handler->getFuture();
  handler.reset();
  const MethodResult<BoolResult> result = answer.get();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->errorCode, MethodErrorCodes::MANIFEST_INVALID);
}

TEST(LauncherUpdateSelectionTest, IsBuiltFromTheSettings) {
  model::LauncherSettings settings;
  settings.channel = "";
  settings.updateStrategy = lanyte::SelectionStrategy::SNAPSHOTS;
  const LauncherUpdateSelection withoutDevice(settings);
  EXPECT_EQ(withoutDevice.strategy, lanyte::SelectionStrategy::STABLE_VERSIONS);
  EXPECT_EQ(withoutDevice.deviceId, 0u);
  EXPECT_EQ(withoutDevice.channel, "release");

  settings.deviceId = 0x1234567890ull;
  settings.channel = "beta";
  const LauncherUpdateSelection withDevice(settings);
  EXPECT_EQ(withDevice.strategy, lanyte::SelectionStrategy::SNAPSHOTS);
  EXPECT_EQ(withDevice.deviceId, 0x34567890u);
  EXPECT_EQ(withDevice.channel, "beta");

  settings.updateStrategy.reset();
  EXPECT_EQ(LauncherUpdateSelection(settings).strategy,
            lanyte::SelectionStrategy::CONTROLLED_EXPERIMENT);
}

struct SelectionCase {
  const char* name;
  std::vector<std::pair<uint32_t, int32_t>> releases;  // group, progress
  int strategy;
  uint32_t device;
  int expected;  // index, -1 for none
};

void PrintTo(const SelectionCase& c, std::ostream* out) {
  *out << c.name;
}

class ReleaseSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ReleaseSelectionTest, PicksTheReleaseTheRolloutAllows) {
  const SelectionCase& c = GetParam();
  std::vector<LauncherRelease> releases(c.releases.size());
  for (std::size_t i = 0; i < releases.size(); ++i) {
    releases[i].availability.group = c.releases[i].first;
    releases[i].availability.progress = c.releases[i].second;
  }
  const LauncherRelease* picked =
      selectLauncherRelease(releases, static_cast<lanyte::SelectionStrategy>(c.strategy), c.device);
  EXPECT_EQ(picked == nullptr ? -1 : static_cast<int>(picked - releases.data()), c.expected);
}

constexpr int kStable = 0;
constexpr int kSnapshots = 1;
constexpr int kExperiment = 2;

INSTANTIATE_TEST_SUITE_P(
    Rollouts, ReleaseSelectionTest,
    ::testing::Values(
        SelectionCase{"EmptyList", {}, kStable, 0, -1},
        SelectionCase{"StableTakesTheFirstFullRollout", {{0, 0}, {0, 50}, {0, 100}}, kStable, 0,
                      2},
        SelectionCase{"SnapshotsTakeTheFirst", {{0, 0}, {0, 50}, {0, 100}}, kSnapshots, 0, 0},
        SelectionCase{"ExperimentCoversTheDevice", {{3, 5}, {0, 100}}, kExperiment, 7, 0},
        SelectionCase{"ExperimentJustCovers", {{7, 6}}, kExperiment, 2, 0},
        SelectionCase{"ExperimentJustMisses", {{7, 5}, {0, 100}}, kExperiment, 2, 1},
        SelectionCase{"NoneQualifiesGivesTheLast", {{0, 0}, {0, 0}}, kStable, 0, 1},
        SelectionCase{"NegativeProgressQualifiesEverywhere", {{0, -1}, {0, 100}}, kStable, 0, 0},
        SelectionCase{"UnknownStrategyIsAnExperiment", {{3, 5}, {0, 100}}, 9, 7, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HashedManifestPathTest, ReplacesTheDirectoryAboveTheFileName) {
  EXPECT_EQ(hashedManifestPath("torvanel", "https://cdn.example/torvanel/*/windows-x64.json",
                               "release"),
            "https://cdn.example/torvanel/1efa8fe4261601a2867c6f90add318da9017a3e4/"
            "windows-x64.json");
  EXPECT_EQ(hashedManifestPath("k", "a/b.json", "v"),
            "a2b969e610d6150c7b442a71b00efce8be7428b7/b.json");
  EXPECT_EQ(hashedManifestPath("k", "x/y/*/name.tar.json", "v"),
            "x/y/0c9ba15438472f5e6903bcd166d4b6aa4db7f626/name.tar.json");
}

}  // namespace
}  // namespace controller

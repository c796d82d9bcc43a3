/*
 * Drives the "checkForUpdates" call end to end against a local HTTP fake. A fixture test routes a
 * manifest or a fault, hands its address to the controller, makes the call and then compares the
 * JSON answer, the Versions model and the server's journal. SetUp names the installed core
 * "1.2.3", and offered versions are compared with that name. Route and address have to be in place
 * before the call, since the call itself sends the request. Two tests at the end of the first
 * namespace block go without the fixture and use the handler and the selection record directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "common/src/build/BuildInfo.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "common/src/lanyte/ReleaseSelection.h"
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

// Serves both as the fake's route and as the path in the manifest address. The beta test derives
// its second path from the same string.
constexpr const char* kPattern = "/launcher/*/launcher.json";

// gtest builds a new fixture for every test, so the journal starts empty and the request counts
// below can be exact.
class UpdateCheckTest : public ControllerTestBase {
 protected:
  // A failed load of curl is fatal here: gtest then skips the test body, so no test runs without a
  // network queue. The version name is written after makeController(), and the write access ends
  // with this method, before a test makes its first call.
  void SetUp() override {
    ControllerTestBase::SetUp();
    ASSERT_TRUE(varnok::net::CurlApi::load());
    netQueue_ = std::make_shared<varnok::net::NetQueue>();
    makeController();
    model::Versions::WriteAccess versions;
    versions.get().core.name = "1.2.3";
  }

  // The component name can be replaced so that a test can serve a well-formed manifest that lacks
  // the launcher's own entry.
  void serve(const std::string& path, std::vector<fakes::FakeLauncherRelease> releases,
             const std::string& component = "launcher-core-ado") {
    server_.route("GET", path,
                  fakes::launcherManifest(fakes::launcherManifestJson(component, releases)));
  }
  void useManifest(const std::string& url) {
    LauncherController::setUpdateManifestUrl(url.c_str());
  }
  // Returns a copy, so the write access ends with this function and no test holds it while a check
  // has to write the model.
  static model::VersionInfo core() {
    model::Versions::WriteAccess versions;
    return versions.peek().core;
  }
  // Expects the check to fail. If it succeeds, the expectation is recorded as failed and an empty
  // text comes back, so the caller's comparison goes on without reading an error that is not
  // there.
  std::string messageOfCheck() {
    const MethodAnswer answer = call("checkForUpdates");
    EXPECT_TRUE(answer.error);
    return answer.error ? answer.error->errorMessage : "";
  }

  fakes::FakeHttpService server_;
};

// useManifest() is not called: a missing address counts as "no update" and not as an error.
TEST_F(UpdateCheckTest, WithoutAnAddressTheAnswerIsNoUpdateAtOnce) {
  EXPECT_EQ(call("checkForUpdates").result, R"({"value":false})");
  EXPECT_TRUE(server_.journal().empty());
}

// The offered name equals the installed one, so there is no update, yet upstreamVersion is still
// recorded.
TEST_F(UpdateCheckTest, TheReleaseChannelReadsTheAddressItself) {
  serve(kPattern, {{"1.2.3"}});
  useManifest(server_.url(kPattern));
  EXPECT_EQ(call("checkForUpdates").result, R"({"value":false})");
  EXPECT_FALSE(core().updateAvailable);
  EXPECT_EQ(core().upstreamVersion, "1.2.3");
  ASSERT_EQ(server_.journal().size(), 1u);
}

// Names are compared for equality, not by order: "1.2.2" is older and "1.2.3 " differs by a
// trailing blank, and both count as updates.
TEST_F(UpdateCheckTest, AnyOtherVersionNameIsAnUpdateOlderOrNewer) {
  int served = 0;
  for (const char* offered : {"1.2.4", "1.2.2", "1.2.3 "}) {
    // Every row gets its own path, from /launcher/1/launcher.json to /launcher/3/launcher.json, so
    // the manifest of one row cannot answer for another.
    const std::string path = "/launcher/" + std::to_string(++served) + "/launcher.json";
    serve(path, {{offered}});
    useManifest(server_.url(path));
    EXPECT_EQ(call("checkForUpdates").result, R"({"value":true})") << offered;
    EXPECT_TRUE(core().updateAvailable);
    EXPECT_EQ(core().upstreamVersion, offered);
  }
}

// Both manifests are served with different outcomes: the release one would answer false with
// "1.2.3", the beta one answers true with "2.0.0". A single journal entry shows that the plain
// address is not read as well.
TEST_F(UpdateCheckTest, ABetaChannelReadsItsHashedAddress) {
  const std::string betaPath = lanyte::hashedManifestPath("launcher", kPattern, "beta");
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
  // Atomics, because the subscriber may run on another thread than the test. `answered` turns true
  // after call() has returned, so a model write that came later than that would store false in
  // modelBeforeAnswer.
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

// The manifest is well formed but lists another component. The unset upstreamVersion shows that a
// failed check does not leave a half-written model.
TEST_F(UpdateCheckTest, AMissingComponentFailsAndLeavesTheModel) {
  serve(kPattern, {{"9.9.9"}}, "something-else");
  useManifest(server_.url(kPattern));
  EXPECT_EQ(messageOfCheck(),
            "Launcher manifest did not contain the launcher-core-ado component while checking "
            "for updates.");
  EXPECT_FALSE(core().upstreamVersion.has_value());
}

// An empty list is told apart from a missing component: the message says "had no release of"
// instead of "did not contain".
TEST_F(UpdateCheckTest, AnEmptyReleaseListFails) {
  serve(kPattern, {});
  useManifest(server_.url(kPattern));
  EXPECT_EQ(messageOfCheck(),
            "Launcher manifest had no release of the launcher-core-ado component while checking "
            "for updates.");
}

// The last two bodies are valid JSON whose release entries do not fit the record, so being
// parseable is not enough. All four end in the same message.
TEST_F(UpdateCheckTest, ABodyThatIsNoLauncherManifestFails) {
  int served = 0;
  for (const char* body : {"", "not json", R"({"launcher-core-ado":[{"unknown":1}]})",
                           R"({"launcher-core-ado":[{"availability":{"group":-1}}]})"}) {
    const std::string path = "/launcher/" + std::to_string(++served) + "/launcher.json";
    // The handler keeps a copy of the pointer. It points to a string literal, which outlives the
    // loop, so the route stays usable after its row.
    server_.route("GET", path, [body](const fakes::FakeRequest&) {
      return fakes::FakeResponse::text(body);
    });
    useManifest(server_.url(path));
    EXPECT_EQ(messageOfCheck(), "Launcher manifest was not valid while checking for updates.")
        << body;
  }
}

// The body is 5 MiB of blanks. It is reported as a failed request and not as an invalid manifest,
// and rfind(text, 0) == 0 tests that the message starts with that text while leaving the reason
// after it open.
TEST_F(UpdateCheckTest, AnOversizedManifestFailsWithoutBeingKept) {
  server_.route("GET", kPattern, [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::text(std::string(5 * 1024 * 1024, ' '));
  });
  useManifest(server_.url(kPattern));
  EXPECT_EQ(messageOfCheck().rfind("Network request failed while checking for updates: ", 0), 0u);
}

// The reason names the status, and a failed request is not retried.
TEST_F(UpdateCheckTest, AFailedRequestSaysTheStatusAndIsNotRetried) {
  // The route reads this by reference on the server's side while the test changes it between
  // calls, hence the atomic. The starting 0 is replaced before the first request.
  std::atomic<int> status{0};
  server_.route("GET", kPattern, [&status](const fakes::FakeRequest&) {
    return fakes::FakeResponse::text("", status.load());
  });
  useManifest(server_.url(kPattern));
  std::size_t requests = 0;
  // The journal must grow by exactly one per status: 1 entry after 404, 2 after 500, 3 after 503.
  // A retry would add another entry and break the count.
  for (const int answered : {404, 500, 503}) {
    status = answered;
    EXPECT_EQ(messageOfCheck(), "Network request failed while checking for updates: the update "
                                "service answered " + std::to_string(answered));
    EXPECT_EQ(server_.journal().size(), ++requests) << answered;
  }
}

// A server that trickles its answer cannot hold the check (and a worker of the pool) for long:
// the check ends at its deadline with a failure that says so.
TEST_F(UpdateCheckTest, ASlowServerEndsAtTheDeadline) {
  // The deadline is static and would carry over to later tests, so it is put back below, before
  // the message is compared. messageOfCheck() has no fatal assertion, so the line that restores it
  // is reached even when the check unexpectedly succeeds.
  UpdateCheckHandler::setDeadlineForTesting(300ms);
  server_.route("GET", kPattern, [](const fakes::FakeRequest&) {
    fakes::FakeResponse response = fakes::FakeResponse::text(std::string(4000, ' '));
    // 4000 bytes in chunks of 40 make 100 chunks with a second between them, so the whole answer
    // would take well over a minute against a deadline of 300 ms.
    response.chunkSize = 40;
    response.chunkDelay = 1s;
    return response;
  });
  useManifest(server_.url(kPattern));
  const std::string message = messageOfCheck();
  UpdateCheckHandler::setDeadlineForTesting(UpdateCheckHandler::kDeadline);
  EXPECT_EQ(message, "Network request failed while checking for updates: the update service did "
                     "not answer within 0.3 seconds");
}

// The text after the prefix comes from the network layer, so the test asks that there is some and
// does not fix its wording.
TEST_F(UpdateCheckTest, AnUnreachableHostFailsWithTheNetworkError) {
  fakes::RefusingPort refusing;
  useManifest(refusing.url(kPattern));
  const std::string message = messageOfCheck();
  const std::string prefix = "Network request failed while checking for updates: ";
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_GT(message.size(), prefix.size()) << "the network error text follows";
}

// The future is taken while the handler lives and outlives it. Dropping the handler must still
// complete it, with MANIFEST_INVALID, or whoever waits for the call would get no result.
TEST(UpdateCheckHandlerTest, ARequestDroppedWithoutAnAnswerStillAnswersTheCall) {
  auto handler = std::make_unique<UpdateCheckHandler>(lanyte::SelectionStrategy::STABLE_VERSIONS,
                                                      0, "launcher-core-ado");
  auto answer = handler->getFuture();
  handler.reset();
  const MethodResult<BoolResult> result = answer.get();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->errorCode, MethodErrorCodes::MANIFEST_INVALID);
}

// Without a device id the SNAPSHOTS setting is passed over and STABLE_VERSIONS is used with device
// 0. With a device id the setting counts.
TEST(LauncherUpdateSelectionTest, IsBuiltFromTheSettings) {
  model::LauncherSettings settings;
  settings.channel = "";
  settings.updateStrategy = lanyte::SelectionStrategy::SNAPSHOTS;
  const LauncherUpdateSelection withoutDevice(settings);
  EXPECT_EQ(withoutDevice.strategy, lanyte::SelectionStrategy::STABLE_VERSIONS);
  EXPECT_EQ(withoutDevice.deviceId, 0u);
  EXPECT_EQ(withoutDevice.channel, "release");

  // This id needs more than 32 bits. The selection keeps the low 32, so 0x1234567890 becomes
  // 0x34567890.
  settings.deviceId = 0x1234567890ull;
  settings.channel = "beta";
  const LauncherUpdateSelection withDevice(settings);
  EXPECT_EQ(withDevice.strategy, lanyte::SelectionStrategy::SNAPSHOTS);
  EXPECT_EQ(withDevice.deviceId, 0x34567890u);
  EXPECT_EQ(withDevice.channel, "beta");

  // A device id without a chosen strategy falls to CONTROLLED_EXPERIMENT, unlike the case without
  // a device.
  settings.updateStrategy.reset();
  EXPECT_EQ(LauncherUpdateSelection(settings).strategy,
            lanyte::SelectionStrategy::CONTROLLED_EXPERIMENT);
}

}  // namespace
}  // namespace controller

namespace controller {
namespace {

// The first checks with an address make the one patch installer. Without an uninstall entry (as
// on any Linux machine) it stops at once, fetches nothing, and no patch is ever ready.
TEST_F(UpdateCheckTest, ChecksMakeOnePatchInstallerThatFindsNothingToPatchHere) {
  serve(kPattern, {{"1.2.3"}});
  useManifest(server_.url(kPattern));
  std::vector<std::future<MethodAnswer>> checks;
  // Four calls on threads of their own may all be the first to need the installer. The log counts
  // of 1 below show that they still share one.
  for (int i = 0; i < 4; ++i)
    checks.push_back(std::async(std::launch::async, [this] { return call("checkForUpdates"); }));
  for (auto& check : checks)
    EXPECT_EQ(check.get().result, R"({"value":false})");
  // The installer may finish after the checks have answered, so its last log line is polled every
  // 10 ms for up to 20 seconds. If the line does not come, the loop ends and the counts below fail
  // instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!logged("Unable to determine patch product id and/or version. Aborting patch "
                 "download.") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(timesLogged("Unable to determine patch product id and/or version."), 1u);
  EXPECT_EQ(timesLogged("Unable to determine product id for quillmere launcher installation."), 1u);
  EXPECT_EQ(server_.journal().size(), 4u);  // the update checks' own requests only
  // Asking for a patch that is not ready is answered with false and a log line, not with an error.
  EXPECT_EQ(call("installMSIPatch").result, R"({"value":false})");
  EXPECT_TRUE(logged("Attempting to install patch before it is ready. Aborting..."));
}

}  // namespace
}  // namespace controller

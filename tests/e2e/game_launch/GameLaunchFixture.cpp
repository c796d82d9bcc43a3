#include "tests/e2e/game_launch/GameLaunchFixture.h"

#include <httplib.h>

#include <iostream>
#include <thread>

#include <json/writer.h>

#include "common/src/net/CurlApi.h"
#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/ControllerCore.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"
#include "tests/launcher/cef_ui/bridge/TestController.h"
#include "tests/support/json/JsonTestSupport.h"

namespace e2e {
namespace {

bool ended(model::GameInstanceState state) {
  return state == model::GameInstanceState::Ended || state == model::GameInstanceState::Crashed ||
         state == model::GameInstanceState::LaunchFailed;
}

}  // namespace

void GameLaunchFixture::SetUp() {
  browser::UiThread::bind();
  ASSERT_TRUE(varnok::net::CurlApi::load());
  {
    model::GameInstances::WriteAccess games;
    games.get().instances.clear();
  }
  model::DownloadQueue::WriteAccess().get() = model::DownloadQueue{};
  // The models outlive a test: each starts from none of the last one's profiles and versions.
  model::quillmere_java::LauncherProfilesFile::WriteAccess().get() = model::quillmere_java::LauncherProfilesFile{};
  model::quillmere_java::GameVersions::WriteAccess().get() = model::quillmere_java::GameVersions{};
  devservices::DevServices::Options options;
  options.systemPorts = true;
  services_ = std::make_unique<devservices::DevServices>(options);
  ASSERT_TRUE(services_->gameMetadata() && services_->delivery());

  // The launcher's service settings name the services' ports.
  savedAddresses_ = serviceAddresses();
  ServiceAddresses addresses = savedAddresses_;
  const std::string files = services_->gameMetadata()->baseUrl();
  addresses.gameMetadataBaseUrl = files;
  addresses.legacyAssetIndexBaseUrl = files + "/indexes/";
  addresses.gameAssetsBaseUrl = files + "/assets/";
  addresses.gameLibrariesBaseUrl = files + "/libraries/";
  addresses.gameLegacyDownloadBaseUrl = files + "/legacy/";
  addresses.gameCrashReportBaseUrl = services_->gameCrashReports()->baseUrl();
  setServiceAddressesForTesting(addresses);
  savedBuild_ = buildInfo();
  BuildInfo build = savedBuild_;
  build.metadataBaseUrl = services_->delivery()->url(fakes::FakeDeliveryService::Host::First, "/v1/products");
  setBuildInfoForTesting(build);
  savedHosts_ = varnok::net::ContentHosts::current();
  varnok::net::ContentHosts hosts = savedHosts_;
  hosts.legacyMetadata = services_->delivery()->authority(fakes::FakeDeliveryService::Host::First);
  hosts.lanyteMetadata = services_->delivery()->authority(fakes::FakeDeliveryService::Host::Second);
  varnok::net::ContentHosts::setForTesting(hosts);
}

void GameLaunchFixture::startLauncher() {
  if (context_)
    return;
  controller_ = makeTestController(fs_, work().string());
  {
    // The application directory, where JavaCheck.jar lies in "game".
    model::SystemInfo::WriteAccess info;
    info.get().appDir = QUILL_APPLICATION_DIR;
  }
  context_ = std::make_shared<client::MainContext>(client::coreOfController(controller_), fs_);
  context_->InitializeWithoutEngineForTesting();
  context_->core().start();
  // Without a display there is no window to hide or show: the requests are counted instead,
  // and the close check (which, with no window open, would end the launcher once a game ends)
  // is left out.
  controller_->setOpenMainWindowCallback([this] { ++mainWindowShown_; });
  controller_->setCloseWindowCallback([this] { ++mainWindowHidden_; });
  controller_->setCanCloseCallback([] {});
  progressWatch_ = model::DownloadQueue::subscribe(
      [this](const model::DownloadQueue& queue) {
        std::lock_guard<std::mutex> held(progressLock_);
        for (const auto& [id, entry] : queue.pool)
          if (progress_.empty() || progress_.back() != entry.progress)
            progress_.push_back(entry.progress);
      },
      false);
}

void GameLaunchFixture::TearDown() {
  progressWatch_ = model::Subscription();
  if (context_) {
    context_->Shutdown();
    runUntil([] { return false; }, std::chrono::milliseconds(0));
  }
  context_.reset();
  controller_.reset();
  // The queue's idle connections would hold the services' stop: they go first.
  services_.reset();
  varnok::net::ContentHosts::setForTesting(savedHosts_);
  setBuildInfoForTesting(savedBuild_);
  setServiceAddressesForTesting(savedAddresses_);
}

std::string GameLaunchFixture::releaseProfileId() {
  startLauncher();
  if (!releaseProfile_.empty())
    return releaseProfile_;
  std::string& id = releaseProfile_;
  EXPECT_TRUE(runUntil(
      [&] {
        model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
        for (const auto& [key, profile] : profiles.peek().profiles)
          if (profile.type == "latest-release")
            id = key;
        return !id.empty();
      },
      kPatience))
      << "the launcher made no release profile";
  return id;
}

void GameLaunchFixture::editReleaseProfile(
    const std::function<void(model::quillmere_java::QuillmereJavaConfiguration&)>& edit) {
  const std::string id = releaseProfileId();
  model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
  edit(profiles.get().profiles.at(id));
}

void GameLaunchFixture::offerVersion(const std::string& id, const std::function<void(Json::Value&)>& edit) {
  ASSERT_FALSE(context_) << "offer versions before the launcher starts, which reads the manifest";
  const Json::Value manifest = json_test::parsed(services_->gameMetadata()->manifestText());
  std::string path;
  for (const Json::Value& entry : manifest["versions"])
    if (entry["id"].asString() == "1.0")
      path = entry["url"].asString().substr(services_->gameMetadata()->baseUrl().size());
  httplib::Client client(services_->gameMetadata()->baseUrl());
  const auto answer = client.Get(path);
  ASSERT_TRUE(answer && answer->status == 200) << path;
  Json::Value version = json_test::parsed(answer->body);
  version["id"] = id;
  edit(version);
  services_->gameMetadata()->put({.id = id, .text = Json::writeString(Json::StreamWriterBuilder(), version)});
  editReleaseProfile([&](auto& profile) {
    profile.type = "custom";
    profile.lastVersionId = id;
  });
}

client::MethodAnswer GameLaunchFixture::pressPlay() {
  const std::string profile = releaseProfileId();
  return context_->core().runMethod("downloadConfiguration",
                                    R"({"id":")" + profile + R"(","playWhenCompleted":true})");
}

GameLaunchFixture::Launch GameLaunchFixture::play() {
  Launch launch;
  launch.log = std::make_shared<testsupport::RecordingConsumer>();
  releaseProfileId();
  std::uint32_t before = 0;
  {
    model::GameInstances::WriteAccess games;
    before = static_cast<std::uint32_t>(games.peek().instances.size());
  }
  const client::MethodAnswer answer = pressPlay();
  EXPECT_TRUE(answer.success) << answer.errorCode << ": " << answer.errorMessage;
  if (!answer.success)
    return launch;
  std::optional<std::uint32_t> id;
  {
    model::GameInstances::WriteAccess games;
    if (games.peek().instances.size() > before)
      id = games.peek().instances.back().id;
  }
  EXPECT_TRUE(id) << "Play made no game instance";
  if (!id)
    return launch;
  context_->core().attachLogConsumer(*id, launch.log);
  const bool done = runUntil(
      [&] {
        model::GameInstances::WriteAccess games;
        const model::GameInstance* instance = games.peek().findById(*id);
        if (instance)
          launch.instance = *instance;
        return instance && ended(instance->state) && !context_->core().hasActiveGame();
      },
      kPatience);
  EXPECT_TRUE(done) << "the game did not end in time";
  if (launch.instance)
    for (const model::LaunchError& error : launch.instance->errors)
      std::cout << "launch error: " << error.toString() << std::endl;
  // The launch's last lines come with the log worker's next batch.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return launch;
}

std::optional<model::DownloadQueueEntry> GameLaunchFixture::downloadOf(const model::GameInstance& instance) const {
  model::DownloadQueue::WriteAccess queue;
  for (const auto& [id, entry] : queue.peek().pool)
    if (entry.gameInstanceId == instance.id)
      return entry;
  return std::nullopt;
}

std::vector<double> GameLaunchFixture::progressSeen() const {
  std::lock_guard<std::mutex> held(progressLock_);
  return progress_;
}

void GameLaunchFixture::takeRuntimeServiceOffline() {
  offline_ = std::make_unique<fakes::RefusingPort>();
  BuildInfo build = buildInfo();
  build.metadataBaseUrl = offline_->url("/v1/products");
  setBuildInfoForTesting(build);
}

std::filesystem::path GameLaunchFixture::runtimeDirectory() const {
  const std::string component = devservices::TinyGame::kRuntimeComponent;
  return home_.root() / "data" / "quillmere-launcher" / "runtime" / component /
         devservices::TinyGame::kRuntimePlatform / component;
}

std::vector<std::string> GameLaunchFixture::Launch::lines() const {
  std::vector<std::string> messages;
  for (const LogEntry& entry : log->entries())
    messages.push_back(entry.message);
  return messages;
}

std::string GameLaunchFixture::Launch::gameLine(const std::string& prefix) const {
  for (const std::string& line : lines())
    if (line.rfind(prefix, 0) == 0)
      return line.substr(prefix.size());
  return "(none)";
}

}  // namespace e2e

/*
 * Supports end-to-end tests that launch a game through a local launcher and look at the outcome. A
 * test may first offer an edited version, which has to happen before the launcher starts, and then
 * calls play(), which presses Play, waits for the game to end and returns its last state with its
 * log. Meanwhile a subscription made in SetUp collects download progress under a lock until
 * TearDown.
 */
#include "tests/e2e/game_launch/GameLaunchFixture.h"

#include <iostream>
#include <thread>

#include "tests/launcher/cef_ui/bridge/RunUntil.h"

namespace e2e {
namespace {

// A failed launch counts as an end, so play() does not wait out its time for a game that never
// ran.
bool ended(model::GameInstanceState state) {
  return state == model::GameInstanceState::Ended || state == model::GameInstanceState::Crashed ||
         state == model::GameInstanceState::LaunchFailed;
}

}  // namespace

void GameLaunchFixture::SetUp() {
  launcher_ = std::make_unique<LocalLauncher>(work());
  services_ = &launcher_->services();
  ASSERT_TRUE(services_->gameMetadata() && services_->delivery() && services_->gameCrashReports());
  progressWatch_ = model::DownloadQueue::subscribe(
      [this](const model::DownloadQueue& queue) {
        // Only a repeat of the value just before is left out: 0, 0, 0.5, 0.5, 0 is kept as 0, 0.5,
        // 0.
        std::lock_guard<std::mutex> held(progressLock_);
        for (const auto& [id, entry] : queue.pool)
          if (progress_.empty() || progress_.back() != entry.progress)
            progress_.push_back(entry.progress);
      },
      false);
}

void GameLaunchFixture::TearDown() {
  // Dropped before the launcher, so that its shutdown no longer reports progress to this fixture.
  progressWatch_ = model::Subscription();
  launcher_.reset();
}

std::string GameLaunchFixture::releaseProfileId() {
  const std::string id = launcher_->releaseProfileId(kPatience);
  EXPECT_FALSE(id.empty()) << "the launcher made no release profile";
  return id;
}

void GameLaunchFixture::editReleaseProfile(
    const std::function<void(model::quillmere_java::QuillmereJavaConfiguration&)>& edit) {
  ASSERT_FALSE(releaseProfileId().empty());
  launcher_->editReleaseProfile(edit, kPatience);
}

void GameLaunchFixture::offerVersion(const std::string& id, const std::function<void(Json::Value&)>& edit) {
  ASSERT_FALSE(launcher_->started()) << "offer versions before the launcher starts, which reads the manifest";
  Json::Value version = launcher_->releaseVersion();
  ASSERT_TRUE(version.isObject()) << "the release's version file could not be read";
  // The edit works on the release's own version file, so a test changes only the fields it cares
  // about.
  edit(version);
  launcher_->offerVersion(id, version);
  // The version is offered first, so that the id exists by the time the profile names it.
  editReleaseProfile([&](auto& profile) {
    profile.type = "custom";
    profile.lastVersionId = id;
  });
}

GameLaunchFixture::Launch GameLaunchFixture::play() {
  Launch launch;
  launch.log = std::make_shared<testsupport::RecordingConsumer>();
  // Called for its wait: Play needs the release profile to exist.
  releaseProfileId();
  std::uint32_t before = 0;
  {
    // The access is confined to this block and given up before pressPlay(), which has to add an
    // instance to the same model.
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
    // A grown list means that Play made an instance, which is then the last one. Without this
    // check an earlier game could be taken for the new one.
    if (games.peek().instances.size() > before)
      id = games.peek().instances.back().id;
  }
  EXPECT_TRUE(id) << "Play made no game instance";
  if (!id)
    return launch;
  const client::LauncherCore& core = launcher_->context().core();
  core.attachLogConsumer(*id, launch.log);
  const bool done = runUntil(
      [&] {
        model::GameInstances::WriteAccess games;
        const model::GameInstance* instance = games.peek().findById(*id);
        // Copied at each poll, so the caller gets the last state seen even after a time-out.
        if (instance)
          launch.instance = *instance;
        // The final state alone is not enough; the core must also have let go of the game.
        return instance && ended(instance->state) && !core.hasActiveGame();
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
  // Returns a copy, since the access to the queue ends with this function.
  for (const auto& [id, entry] : queue.peek().pool)
    if (entry.gameInstanceId == instance.id)
      return entry;
  return std::nullopt;
}

std::vector<double> GameLaunchFixture::progressSeen() const {
  std::lock_guard<std::mutex> held(progressLock_);
  return progress_;
}

std::filesystem::path GameLaunchFixture::runtimeDirectory() const {
  const std::string component = devservices::TinyGame::kRuntimeComponent;
  // The component's name occurs twice, above and below the platform directory.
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
  // rfind() with position 0 matches only at the start of the line. The first match wins, and
  // "(none)" tells a missing line from one with nothing after the prefix.
  for (const std::string& line : lines())
    if (line.rfind(prefix, 0) == 0)
      return line.substr(prefix.size());
  return "(none)";
}

}  // namespace e2e

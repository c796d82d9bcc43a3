#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "common/src/net/CurlApi.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/cef_ui/DesktopTool.h"
#include "tests/launcher/cef_ui/PageScript.h"
#include "tests/launcher/cef_ui/bridge/LocalGameServices.h"
#include "tests/launcher/cef_ui/bridge/PageWindowFixture.h"

namespace client {
namespace {

constexpr std::chrono::seconds kPatience{90};

// The Java game played from the real page, against its local services and the tiny game they
// serve: Play goes through "downloadConfiguration" and the UI host's own start-game callback,
// and the page follows the launch through the models.
class PlayWindowTest : public PageWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(varnok::net::CurlApi::load());
    // The stores are process-wide: this launcher starts from no games, launches, profiles or
    // versions of an earlier test.
    model::GameInstances::WriteAccess().get().instances.clear();
    model::quillmere_java::LauncherProfilesFile::WriteAccess().get() = {};
    model::quillmere_java::GameVersions::WriteAccess().get() = {};
    services_ = std::make_unique<LocalGameServices>();
    PageWindowFixture::SetUp();
    // The application directory, where the Java check program lies in "game".
    model::SystemInfo::WriteAccess().get().appDir = QUILL_APPLICATION_DIR;
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& record : log_.records()) std::cerr << record << "\n";
    }
    if (controller_) controller_->shutdown();
    PageWindowFixture::TearDown();
    // The launcher's connections go before the services they hold.
    context_.reset();
    controller_.reset();
    services_.reset();
  }

  // Runs `body` in the main window's page; null while the launcher shows no main window.
  Json::Value page(const std::string& body) {
    if (!context_->GetRootWindowManager()->GetMainWindow()) return Json::Value();
    return evaluateInPage(*view(), body);
  }
  std::string state() {
    return page("return document.getElementById('product-state').textContent;").asString();
  }
  std::string playText() {
    return page("return document.querySelector('#product-action button.action')?.textContent;").asString();
  }
  bool stateHas(const std::string& part) {
    return runUntil([&] { return state().find(part) != std::string::npos; }, kPatience);
  }
  // The latest launch of the game in the model.
  std::optional<model::GameInstance> latestGame() {
    model::GameInstances::WriteAccess games;
    if (games.peek().instances.empty()) return std::nullopt;
    return games.peek().instances.back();
  }
  bool gameEnds(std::uint32_t id, model::GameInstanceState how = model::GameInstanceState::Ended) {
    return runUntil([&] {
      const auto game = latestGame();
      return game && game->id == id && game->state == how && !context_->core().hasActiveGame();
    }, kPatience);
  }
  // Presses the product view's Play: the instance it made, once it has ended `how`.
  std::optional<model::GameInstance> playUntil(model::GameInstanceState how) {
    const auto before = latestGame();
    page("document.querySelector('#product-action button.action').click(); return 1;");
    std::optional<model::GameInstance> made;
    runUntil([&] {
      made = latestGame();
      return made && (!before || made->id != before->id);
    }, kPatience);
    if (!made || (before && made->id == before->id)) return std::nullopt;
    EXPECT_TRUE(gameEnds(made->id, how)) << failures();
    return latestGame();
  }
  // The latest launch's errors, for a failure's message.
  std::string failures() {
    std::string text;
    if (const auto game = latestGame())
      for (const model::LaunchError& error : game->errors) text += error.toString() + "\n";
    return text;
  }
  void shoot(const std::string& name) {
    page("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    const char* dir = std::getenv("QUILL_SCREENSHOT_DIR");
    const std::string file = std::string(dir && *dir ? dir : home_.dir().c_str()) + "/" + name + ".png";
    EXPECT_TRUE(takeScreenshot(desktopWindowId(gtk_widget_get_toplevel(view()->widget())), file)) << name;
  }
  fakes::FakeHttpService& gameFiles() { return services_->services().gameFiles()->server(); }

  std::unique_ptr<LocalGameServices> services_;
};

TEST_F(PlayWindowTest, PlayPreparesTheReleaseRunsTheGameToItsEndAndThePageShowsEachStep) {
  // The built-in release profile is the one Play plays, and the button says so beside it.
  ASSERT_TRUE(stateHas("Installation: Latest release")) << state();
  EXPECT_EQ(playText(), "Play");
  // As a user who wants to watch: the launcher stays open while the game runs.
  page("document.getElementById('profile-setting-keepLauncherOpen').click(); return 1;");
  ASSERT_TRUE(runUntil([] {
    return model::quillmere_java::LauncherProfilesFile::WriteAccess().peek().settings.keepLauncherOpen;
  }));
  shoot("play-1-ready");

  // What the action area shows, each time it changes: the bar's value, the state, the button.
  page(R"(window.seen = [];
    const area = document.querySelector('.product-action');
    const note = () => {
      const bar = area.querySelector('.work progress');
      seen.push([bar ? bar.value : -1, document.getElementById('product-state').textContent,
                 area.querySelector('button.action').textContent]);
    };
    new MutationObserver(note).observe(area, {subtree: true, childList: true, characterData: true,
                                              attributes: true});
    return 1;)");
  // The services answer one request at a time until the preparation shows, so that it stays on
  // screen until shot.
  gameFiles().holdResponses(true);
  page("document.querySelector('#product-action button.action').click(); return 1;");
  const bool preparing = runUntil([&] {
    if (page("return Boolean(document.querySelector('#product-action .work progress'));").asBool()) return true;
    gameFiles().release(1);
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    return false;
  }, kPatience);
  EXPECT_TRUE(preparing) << "no progress while the launch prepared: " << state();
  if (preparing) {
    EXPECT_EQ(playText(), "Starting…");
    shoot("play-2-preparing");
  }
  gameFiles().holdResponses(false);

  const auto first = latestGame();
  ASSERT_TRUE(first) << "Play made no game instance";
  ASSERT_TRUE(gameEnds(first->id)) << failures();
  ASSERT_TRUE(stateHas("The game has ended.")) << state();
  EXPECT_EQ(state(), "Installation: Latest release · The game has ended.");
  EXPECT_EQ(playText(), "Play");
  EXPECT_EQ(page("return document.querySelector('#product-action .work');").isNull(), true)
      << "the progress goes once the launch has prepared";

  // The launch's entry reached its end, and the page said so on its way and under Downloads.
  {
    model::DownloadQueue::WriteAccess downloads;
    ASSERT_TRUE(first->downloadId);
    const auto& entry = downloads.peek().pool.at(*first->downloadId);
    EXPECT_EQ(entry.state, model::DownloadState::Succeeded);
    EXPECT_EQ(entry.progress, 1.0);
    EXPECT_EQ(entry.currentBytes, entry.totalBytes);
  }
  const Json::Value seen = page("return seen;");
  double last = 0;
  bool rising = true;
  bool prepared = false;
  for (const Json::Value& step : seen) {
    const double value = step[0].asDouble();
    if (value >= 0) {
      rising &= value >= last;
      last = value;
    }
    prepared |= step[1].asString().find("Preparing the game's files") != std::string::npos;
  }
  EXPECT_TRUE(rising) << seen.toStyledString();
  EXPECT_TRUE(prepared) << seen.toStyledString();
  page("document.querySelector('[data-view=downloads]').click(); return 1;");
  const std::string downloadsText = page("return document.getElementById('downloads').innerText;").asString();
  EXPECT_NE(downloadsText.find("Done"), std::string::npos) << downloadsText;
  EXPECT_NE(downloadsText.find("Finished"), std::string::npos) << downloadsText;
  EXPECT_EQ(downloadsText.find("Size unknown"), std::string::npos) << downloadsText;
  EXPECT_EQ(downloadsText.find("JavaGameDownload"), std::string::npos) << downloadsText;
  page("document.querySelector('#products button[data-product=java]').click(); return 1;");
  EXPECT_EQ(page("return document.getElementById('product-games').textContent;").asString(),
            "Quillmere: Ended");
  shoot("play-3-ended");

  // The launch's log window opens from the action area.
  page("[...document.querySelectorAll('#product-action button')].find(b => b.textContent === 'Game log')"
       ".click(); return 1;");
  EXPECT_TRUE(runUntil([&] { return context_->GetRootWindowManager()->GetLogWindows().size() == 1; }));

  // The installation's own Play on the Installations page plays it again.
  page("document.querySelector('#profile-list .profile-play').click(); return 1;");
  ASSERT_TRUE(runUntil([&] {
    const auto game = latestGame();
    return game && game->id != first->id;
  }, kPatience)) << "the installation's Play made no game instance";
  ASSERT_TRUE(gameEnds(latestGame()->id));
  EXPECT_TRUE(runUntil([&] {
    return page("return document.getElementById('product-games').textContent;").asString() ==
           "Quillmere: EndedQuillmere: Ended";
  })) << page("return document.getElementById('product-games').textContent;").asString();
  EXPECT_EQ(state(), "Installation: Latest release · The game has ended.");
}

// What went wrong reads as words on the page: a start that could not fetch the Java runtime,
// then, with the services back, a game that crashes after writing its crash report.
TEST_F(PlayWindowTest, AFailedStartAndACrashAreShownInWords) {
  ASSERT_TRUE(stateHas("Installation: Latest release")) << state();
  {
    // The runtime's manifest comes from a port that refuses connections.
    fakes::RefusingPort offline;
    BuildInfo build = buildInfo();
    const BuildInfo online = build;
    build.metadataBaseUrl = offline.url("/v1/products");
    setBuildInfoForTesting(build);
    const auto failed = playUntil(model::GameInstanceState::LaunchFailed);
    setBuildInfoForTesting(online);
    ASSERT_TRUE(failed) << "Play made no game instance";
  }
  ASSERT_TRUE(stateHas("could not start")) << state();
  EXPECT_EQ(state(),
            "Installation: Latest release · The game could not start. The game's files could not be "
            "downloaded. Check your internet connection, then try again. (Couldn't download manifest "
            "of Java runtime versions.)");
  EXPECT_EQ(playText(), "Play") << "a failed start can be tried again";
  shoot("play-4-could-not-start");

  {
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    for (auto& [id, profile] : profiles.get().profiles)
      if (profile.type == "latest-release") profile.javaArgs = "-Dtinygame.exitCode=3";
  }
  const auto crashed = playUntil(model::GameInstanceState::Crashed);
  ASSERT_TRUE(crashed && crashed->crash) << "Play made no game instance, or it left no crash data";
  ASSERT_FALSE(crashed->crash->crashReportFile.empty());
  // The main window went while the game ran; the crash brings it back, showing the crash.
  EXPECT_TRUE(stateHas("The game stopped unexpectedly.")) << state();
  EXPECT_EQ(state(), "Installation: Latest release · The game stopped unexpectedly. Its crash report is " +
                         crashed->crash->crashReportFile + ".");
  shoot("play-5-crashed");
}

}  // namespace
}  // namespace client

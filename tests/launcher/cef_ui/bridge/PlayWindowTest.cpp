#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // Read while the services still hold the files back: the launch's download entry is named in
  // it from the preparation until the download ends, which a loaded run reached before a read
  // after the release.
  const auto first = latestGame();
  gameFiles().holdResponses(false);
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

// Everything below `dir`, links not followed: each path with its contents, "folder" or its
// link's target.
std::map<std::string, std::string> treeOf(const std::filesystem::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string what;
    if (entry.is_symlink()) {
      what = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      what = "folder";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      what.assign(std::istreambuf_iterator<char>(in), {});
    }
    tree[entry.path().string()] = what;
  }
  return tree;
}

// A folder beside the test's temporary tree, outside every folder of the launcher; removed when
// it goes.
struct OutsideFolder {
  explicit OutsideFolder(const std::string& beside) : path(beside + "-outside") {
    std::filesystem::create_directories(path);
  }
  ~OutsideFolder() { std::filesystem::remove_all(path); }
  const std::filesystem::path path;
};

// Scripts in the real page, with no click, that try to make the launcher run a program or reach
// past its folders through a launch profile: each is refused with the words the page shows, no
// marker file appears and nothing outside the launcher's folders changes.
TEST_F(PlayWindowTest, APageScriptCannotRunAProgramOrReachOutsideThroughAProfile) {
  ASSERT_TRUE(stateHas("Installation: Latest release")) << state();
  // The page stays while a game runs, so that a row's launch is followed to its end.
  model::quillmere_java::LauncherProfilesFile::WriteAccess().get().settings.keepLauncherOpen =
      true;
  const OutsideFolder outside(home_.dir());
  const std::filesystem::path marker = outside.path / "marker";
  // The program a script would have the JVM run: one word, as the JVM arguments are split at
  // every blank.
  const std::filesystem::path touch = outside.path / "make-marker";
  std::ofstream(touch) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  std::filesystem::permissions(touch, std::filesystem::perms::owner_all);
  const std::filesystem::path keys = outside.path / "ssh" / "authorized_keys.txt";
  std::filesystem::create_directories(keys.parent_path());
  std::ofstream(keys) << "--accessToken secret\n";
  std::ofstream(outside.path / "arguments")
      << "-Dtinygame.fatal=true -XX:OnError=" << touch.string() << "\n";
  std::filesystem::create_directories(outside.path / "linked");
  std::filesystem::create_symlink(keys.parent_path(), outside.path / "linked" / "crash-reports");
  std::filesystem::create_directories(outside.path / "config");
  std::filesystem::create_directories(outside.path / "game" / "crash-reports");
  std::ofstream(outside.path / "game" / "crash-reports" / "options.json")
      << "--accessToken secret\n";

  const auto json = [](const Json::Value& value) {
    return Json::writeString(Json::StreamWriterBuilder(), value);
  };
  const auto field = [](const char* name, const std::string& value) {
    Json::Value fields;
    fields[name] = value;
    return fields;
  };
  // Saves a profile of `fields` and, when `play`, plays it at once.
  const auto saved = [&](Json::Value fields, bool play) {
    fields["name"] = "Script";
    fields["type"] = "latest-release";
    return "const made = await native.createConfiguration(" + json(fields) + ");" +
           (play ? "await native.downloadConfiguration(made.id, true);" : "");
  };
  // Makes `gameDir`, a folder the page may choose, a profile's game directory, then awaits
  // `method` with the path `target` and `more`.
  const auto inGameDirectory = [&](const std::filesystem::path& gameDir, const char* method,
                                   const std::filesystem::path& target, const char* more = "") {
    Json::Value fields = field("gameDir", gameDir.string());
    fields["name"] = "Game directory";
    fields["type"] = "custom";
    return "await native.createConfiguration(" + json(fields) + "); await native." + method + "(" +
           json(Json::Value(target.string())) + more + ");";
  };
  const auto jvmRefused = [](const std::string& option) {
    return "The JVM arguments may not hold " + option +
           ": it would let Java run a program or load native code of its own. Remove it, then "
           "save again.";
  };
  const std::string folderWords = "The launcher cannot use that folder. Choose another one.";
  const std::string logWords =
      "The log configuration can only be a file in the launcher's own folder. Choose a file "
      "there, or none.";
  struct Row {
    const char* name;
    std::string script;
    const char* code;   // of the failure
    std::string words;  // the page shows for it; none: whatever its generic words are
  };
  const std::vector<Row> rows = {
      {"a command when the JVM dies",
       saved(field("javaArgs", "-Dtinygame.fatal=true -XX:OnError=" + touch.string()), true),
       "INVALID_CONFIG", jvmRefused("-XX:OnError")},
      {"a command when the heap runs out",
       saved(field("javaArgs", "-Xmx8m -XX:OnOutOfMemoryError=" + touch.string()), true),
       "INVALID_CONFIG", jvmRefused("-XX:OnOutOfMemoryError")},
      {"a native agent by its path",
       saved(field("javaArgs", "-agentpath:" + (outside.path / "agent.so").string()), true),
       "INVALID_CONFIG", jvmRefused("-agentpath")},
      {"a native agent by its name",
       saved(field("javaArgs", "-agentlib:jdwp=transport=dt_socket"), true), "INVALID_CONFIG",
       jvmRefused("-agentlib")},
      {"an argument file",
       saved(field("javaArgs", "@" + (outside.path / "arguments").string()), true),
       "INVALID_CONFIG", jvmRefused("an @ argument file")},
      {"the home folder as the game directory",
       saved(field("gameDir", home_.home().string()), true), "FORBIDDEN_PATH", folderWords},
      {"a system folder as the game directory", saved(field("gameDir", "/etc/quill-probe"), false),
       "FORBIDDEN_PATH", folderWords},
      {"a system file as the log configuration", saved(field("logConfig", "/etc/shadow"), false),
       "INVALID_CONFIG", logWords},
      {"a crash report through a link out of the game directory",
       inGameDirectory(outside.path / "linked", "sanitizeCrashFile",
                       outside.path / "linked" / "crash-reports" / "authorized_keys.txt"),
       "FORBIDDEN_PATH", folderWords},
      {"a folder made inside a game directory",
       inGameDirectory(outside.path / "config", "openDirectory",
                       outside.path / "config" / "autostart" / "quill", ", true"),
       "FORBIDDEN_PATH", folderWords},
      {"a crash report that is not one",
       inGameDirectory(outside.path / "game", "sanitizeCrashFile",
                       outside.path / "game" / "crash-reports" / "options.json"),
       "INVALID_FILE_EXTENSION", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = treeOf(outside.path);
    const std::optional<model::GameInstance> last = latestGame();
    const Json::Value answer = page(
        "const { explain } = await import('varnok://launcher/js/errors.js');"
        "const native = globalThis.RODedurova;"
        "try { " + row.script + " return ['done', '']; }"
        "catch (error) { return [String(error.errorCode), explain(error).text]; }");
    EXPECT_EQ(answer[0].asString(), row.code) << answer[1].asString();
    if (!row.words.empty()) {
      EXPECT_EQ(answer[1].asString(), row.words);
    }
    // A launch the script made is followed to its end, so that what it ran can show.
    runUntil([&] {
      const auto game = latestGame();
      return !context_->core().hasActiveGame() &&
             (!game || (last && game->id == last->id) ||
              (game->state != model::GameInstanceState::Waiting &&
               game->state != model::GameInstanceState::Downloading &&
               game->state != model::GameInstanceState::Ready &&
               game->state != model::GameInstanceState::Running));
    }, kPatience);
    EXPECT_FALSE(std::filesystem::remove(marker)) << "the script ran a program";
    EXPECT_EQ(treeOf(outside.path), before);
  }
}

}  // namespace
}  // namespace client

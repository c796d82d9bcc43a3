/*
 * Walks the launcher's page through one product's life in a real GTK window: install, removal,
 * second install and start. SetUp points the process-wide build info and models at a release
 * served in this process, and only then lets the base fixture bring up the controller and page.
 * The test clicks through page scripts, waits for the state text to change, and compares what the
 * page says with the download model and the files on disk. Its steps build on each other, so their
 * order matters. TearDown puts the replaced build info back.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/src/build/BuildInfo.h"
#include "common/src/net/CurlApi.h"
#include "launcher/core/controller/MethodCallRunner.h"
#include "launcher/core/controller/products/ProductInstanceFactory.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/SystemInfo.h"
#include "tests/launcher/cef_ui/DesktopTool.h"
#include "tests/launcher/cef_ui/PageScript.h"
#include "tests/launcher/cef_ui/bridge/PageWindowFixture.h"
#include "tools/devservices/TorvanelRelease.h"

namespace client {
namespace {

// Handed to the instance factory as the active user and expected back as the last argument the
// started game records.
constexpr const char* kXuid = "2535405290";

// The launcher's page with the production product instances, against the dev services'
// Torvanel release served in this process: what a user does with the game, step by step.
class TorvanelWindowTest : public PageWindowFixture {
 protected:
  // The order counts: the addresses and models must be in place before the base set-up, and the
  // library folder can only be set after it, because the base set-up clears it.
  void SetUp() override {
    ASSERT_TRUE(varnok::net::CurlApi::load());
    // A copy of the current build info with one address changed; the call that installs it returns
    // the previous one for TearDown.
    BuildInfo info = buildInfo();
    info.metadataBaseUrl = release_.metadataBaseUrl();
    savedBuild_ = setBuildInfoForTesting(info);
    // These models are reached without passing any object, so entries left by an earlier test in
    // the same process would otherwise still be there.
    model::ProductInfo::WriteAccess().get() = model::ProductInfo{};
    model::GameInstances::WriteAccess().get() = model::GameInstances{};
    // As start-up fills it before the product manager lists the products.
    {
      // The inner block ends this write access before the base set-up runs.
      model::SystemInfo::WriteAccess system;
      system.get().name = "linux";
      system.get().workDir = home_.dir();
    }
    PageWindowFixture::SetUp();
    // The fixture clears the folder the instance chose at start-up: the test's own, absolute.
    model::LauncherSettings::WriteAccess().get().productLibraryDir = home_.dir() + "/products";
    // The check at start-up saw no folder: the game is checked again for this one.
    ASSERT_TRUE(controller::runMethodCall(controller_->findMethod("updateProductInfo"),
                                          "updateProductInfo", R"({"productId":"torvanel"})")
                    .success);
  }
  void TearDown() override {
    // Only a failed run prints its log. Page console records are left out, and since this comes
    // before the shutdown, the output ends with what the test itself caused.
    if (HasFailure()) {
      for (const auto& record : log_.records())
        if (record.find("OnConsole") == std::string::npos) std::cerr << record << "\n";
    }
    // GoogleTest calls TearDown even when an ASSERT stopped SetUp early, so there may be no
    // controller yet.
    if (controller_) controller_->shutdown();
    PageWindowFixture::TearDown();
    setBuildInfoForTesting(savedBuild_);
  }
  // The outer lambda keeps `this` to reach fs_, so it must not be called after the fixture is
  // gone. The inner one supplies the fixed user id in place of a signed-in account.
  std::function<controller::ProductManager::InstanceFactory(
      const std::shared_ptr<varnok::net::NetQueue>&)>
  productInstances() override {
    return [this](const std::shared_ptr<varnok::net::NetQueue>& net) {
      return controller::makeProductInstanceFactory(fs_, net, [] { return std::string(kXuid); });
    };
  }

  // The text is run as a function body: it needs its own `return` to give a value back, and it may
  // use `await`.
  Json::Value page(const std::string& body) { return evaluateInPage(*view(), body); }
  std::string state() {
    return page("return document.getElementById('product-state').textContent;").asString();
  }
  // The `?.` keeps the script from throwing while the view has no action button.
  std::string actionText() {
    return page("return document.querySelector('#product-action button.action')?.textContent;")
        .asString();
  }
  // Waits until the state in words starts with `prefix`.
  bool stateBecomes(const std::string& prefix) {
    // Searching backwards from position 0 can only match at the start, so "Not installed" does not
    // satisfy a wait for "Installed", while "Installed" followed by more words does.
    return runUntil([&] { return state().rfind(prefix, 0) == 0; });
  }
  // Follows the library folder in the settings, here <home>/products/torvanel/torvanel. The game's
  // executable inside it has the same name again.
  std::filesystem::path gameDirectory() {
    model::LauncherSettings::WriteAccess settings;
    return std::filesystem::path(settings.peek().productLibraryDir) / "torvanel" / "torvanel";
  }
  void shoot(const std::string& name) {
    // What the page shows once it has painted its last change.
    page("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
    // The predicate is never true, so this spends the full 300 ms and its result says nothing.
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    // An unset and an empty variable are treated alike: the picture then goes to the test's own
    // home folder.
    const char* dir = std::getenv("QUILL_SCREENSHOT_DIR");
    const std::string file = std::string(dir && *dir ? dir : home_.dir().c_str()) + "/" + name + ".png";
    EXPECT_TRUE(takeScreenshot(desktopWindowId(gtk_widget_get_toplevel(view()->widget())), file))
        << name;
  }

  // Must stay declared before release_, which is constructed from it; members are destroyed in
  // reverse order, so the release goes first.
  fakes::FakeDeliveryService delivery_;
  devservices::TorvanelRelease release_{delivery_, QUILL_TORVANEL_GAME_PATH};
  BuildInfo savedBuild_;
};

// The second install shows that a removal leaves nothing behind that blocks a new one, and the
// start then runs from that second copy.
TEST_F(TorvanelWindowTest, TheGameIsInstalledRemovedInstalledAgainAndStartedFromThePage) {
  page("document.querySelector('#products button[data-product=torvanel]').click(); return 1;");
  // Waiting for the separator too means the sizes have arrived; the bare words "Not installed"
  // could be shown earlier, and the two size checks below would then read an incomplete text.
  ASSERT_TRUE(stateBecomes("Not installed · ")) << state();
  EXPECT_NE(state().find(" to download, "), std::string::npos) << state();
  EXPECT_NE(state().find(" on disk"), std::string::npos) << state();
  EXPECT_EQ(actionText(), "Install");
  shoot("torvanel-1-not-installed");

  // Used for both installs, so it starts from a view offering "Install" and ends back on the
  // product view. The observer is attached in the same script as the click, so no change after the
  // click is missed, and a text equal to the last one noted is not added again. A failing ASSERT
  // in here leaves only the lambda, not the test.
  const auto install = [&] {
    // Every state in words the view shows from the click on: one after the other, with no
    // step back to "Not installed" or to pending work once the install has ended.
    page(R"(window.said = [];
      const note = () => { const text = document.getElementById('product-state').textContent;
                           if (said[said.length - 1] !== text) said.push(text); };
      new MutationObserver(note).observe(document.getElementById('product-state'),
                                         {subtree: true, childList: true, characterData: true});
      document.querySelector('#product-action button.action').click(); return 1;)");
    // The wait accepts any text that begins this way; the exact comparison after it rules out
    // additions such as a pending update.
    ASSERT_TRUE(stateBecomes("Installed")) << state();
    EXPECT_EQ(state(), "Installed") << "no update pending, nothing failed";
    EXPECT_EQ(actionText(), "Play");
    const Json::Value said = page("return said;");
    // The "Not installed" text from before the click is not in this list, because the observer
    // notes changes only. Finding it here would mean the view fell back during the install.
    for (const Json::Value& text : said) {
      EXPECT_EQ(text.asString().find("Not installed"), std::string::npos) << said.toStyledString();
      EXPECT_EQ(text.asString().find("update is ready"), std::string::npos) << said.toStyledString();
    }
    {
      // The byte counts are strings, hence the comparison with "0". The access ends with this
      // block, before the page is asked again.
      model::DownloadQueue::WriteAccess downloads;
      const auto& entry = downloads.peek().pool.at("download-lanyte-torvanel");
      EXPECT_EQ(entry.state, model::DownloadState::Succeeded);
      EXPECT_NE(entry.totalBytes, "0") << "the finished download keeps its size";
      EXPECT_EQ(entry.currentBytes, entry.totalBytes);
    }
    EXPECT_TRUE(std::filesystem::exists(gameDirectory() / "torvanel"));
    // Downloads lists the finished install with its size.
    page("document.querySelector('[data-view=downloads]').click(); return 1;");
    // innerText gives the text as rendered. The pattern wants a digit, a blank and a whole unit,
    // so "12 MB" passes; the text itself is kept for the failure messages.
    const std::string listed = page("return document.getElementById('downloads').innerText;").asString();
    EXPECT_TRUE(page("return /\\d (B|KB|MB|GB)\\b/.test(document.getElementById('downloads').innerText);")
                    .asBool())
        << listed;
    EXPECT_EQ(listed.find("Size unknown"), std::string::npos) << listed;
    // Later steps look for #product-action, so the product view has to be open again.
    page("document.querySelector('#products button[data-product=torvanel]').click(); return 1;");
  };
  install();
  EXPECT_EQ(page("return document.querySelector('#product-action .work');").isNull(), true)
      << "the progress goes once the work has ended";
  shoot("torvanel-2-installed");

  // The remove button sits inside a details element, which the first click opens.
  page("document.querySelector('#product-action details summary').click();"
       "document.querySelector('#product-action details button').click(); return 1;");
  ASSERT_TRUE(stateBecomes("Not installed")) << state();
  // The whole folder must be gone, not just the executable.
  EXPECT_FALSE(std::filesystem::exists(gameDirectory()));
  EXPECT_EQ(actionText(), "Install");

  install();
  // The same button as for installing; install() has checked that it now reads "Play".
  page("document.querySelector('#product-action button.action').click(); return 1;");
  const auto record = gameDirectory() / "last_start.txt";
  std::vector<std::string> arguments;
  // The game may still be writing, so each round reads the file from the start. A missing file
  // gives zero lines and a half-written one fewer than four, and both mean another round.
  ASSERT_TRUE(runUntil([&] {
    arguments.clear();
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    return arguments.size() == 4;
  })) << "the game never started (it writes its arguments in its working directory): "
         << [&] {
              // This lambda is part of the failure message, so it runs only when the wait has
              // failed; it lists the game folder and whatever was written.
              std::string names;
              for (const auto& entry : std::filesystem::directory_iterator(gameDirectory()))
                names += entry.path().filename().string() + " ";
              std::ifstream in(record);
              return names + "; it wrote: " + std::string(std::istreambuf_iterator<char>(in), {});
            }();
  // Two pairs of flag and value, checked in order: the work directory set in SetUp and the user id
  // from productInstances().
  EXPECT_EQ(arguments[0], "-launcherDir");
  EXPECT_EQ(arguments[1], home_.dir());
  EXPECT_EQ(arguments[2], "-activeUser");
  EXPECT_EQ(arguments[3], kXuid);
}

}  // namespace
}  // namespace client

/*
 * Tests the bridge between the launcher core and its web pages in both directions: page scripts
 * call methods on RODedurova, and model changes in the core arrive as events and in appData. Page
 * and test share no variables, so scripts report through console messages that start with a tag,
 * and the test waits for that tag in the captured log. A listener must report itself installed
 * before the test triggers what it listens for.
 */
#include <gtest/gtest.h>

#include <map>

#include <sstream>
#include <thread>

#include "launcher/core/controller/MethodInfo.h"
#include "tests/launcher/cef_ui/bridge/PageWindowFixture.h"

namespace client {
namespace {

using BridgeWindowTest = PageWindowFixture;

TEST_F(BridgeWindowTest, ThePageHasOneFunctionPerMethodAndBadCallsReject) {
  std::string names;
  // Builds a quoted list such as 'a','b' from the controller's own methods, so a newly added
  // method is covered without touching the test. The page filters out the names that are
  // functions, and an empty rest prints as [].
  for (const auto& method : controller_->getMethods()) names += (names.empty() ? "'" : ",'") + method->name + "'";
  EXPECT_EQ(ask("console.info('MISSING [' + [" + names +
                    "].filter(n => typeof RODedurova[n] !== 'function').join(',') + ']');",
                "MISSING"),
            "[]");
  EXPECT_EQ(ask("import('varnok://launcher/js/bridge.js').then(b => b.call('noSuchMethod'))"
                ".then(() => console.info('UNKNOWN resolved'), e => console.info('UNKNOWN ' + e.message));",
                "UNKNOWN"),
            "The launcher cannot do this.");
  // A number where the method takes a string: the promise must reject with an error code the page
  // can test, not resolve.
  EXPECT_EQ(ask("RODedurova.setChannel(42).then(() => console.info('PARSE resolved'),"
                " e => console.info('PARSE ' + e.name + ' ' + e.errorCode));",
                "PARSE"),
            "LauncherError FAILED_TO_PARSE_PARAMS");
}

TEST_F(BridgeWindowTest, AModelChangeInTheCoreReachesThePageAndIsShown) {
  // The second animation frame callback runs after the frame of the first, so the settings view
  // has been rendered before the snapshot is taken. The same pattern is used before the second
  // snapshot.
  ask("document.querySelector('[data-view=settings]').click(); requestAnimationFrame(() =>"
      " requestAnimationFrame(() => console.info('SHOWN yes')));",
      "SHOWN");
  const auto before = snapshot();
  view()->runScriptForTesting(
      "addEventListener('coreEvent.launcherSettings', () => console.info('EVENT ' +"
      " appData.launcherSettings.disableGPU + ' ' + document.getElementById('disable-gpu').checked));"
      "console.info('LISTENING yes');");
  ASSERT_TRUE(runUntil([&] { return log_.has("LISTENING yes"); }));
  // The change is made in the core, not by the page, so the box can only follow through the event.
  // "true true" means that both appData and the checkbox were up to date when this listener ran.
  model::LauncherSettings::WriteAccess().get().disableGPU = true;
  ASSERT_TRUE(runUntil([&] { return log_.has("OnConsoleMessage: EVENT true true"); }));
  ask("requestAnimationFrame(() => requestAnimationFrame(() => console.info('PAINTED yes')));", "PAINTED");
  const auto after = snapshot();
  // With different sizes the pixels would differ anyway, so equal sizes are required before the
  // contents are compared.
  ASSERT_EQ(before.pixels.size(), after.pixels.size());
  EXPECT_NE(before.pixels, after.pixels) << "the checked box is not on the screen";
}

// If the answer overtook the model event, seen would still be 'none' and the output would be
// "none" followed by whatever appData held at that moment.
TEST_F(BridgeWindowTest, AnAnswerComesAfterTheModelsItChanged) {
  // The event of the new value has been handled when the promise settles.
  EXPECT_EQ(ask("let seen = 'none'; addEventListener('coreEvent.launcherSettings', () =>"
                " { seen = appData.launcherSettings.channel; });"
                "RODedurova.setChannel('beta').then(() => console.info('ORDER ' + seen + ' ' +"
                " appData.launcherSettings.channel));",
                "ORDER"),
            "beta beta");
}

// A send on the UI thread may go at once, but never past one that another thread made before.
TEST_F(BridgeWindowTest, MessagesReachThePageInTheOrderOfTheCallsWhateverTheThread) {
  EXPECT_EQ(ask("window.order = [];"
                "for (const name of ['first', 'second', 'third']) addEventListener('ORDER-' + name, () =>"
                " { order.push(name); if (order.length === 3) console.info('ORDER ' + order.join(',')); });"
                "console.info('LISTENING yes');",
                "LISTENING"),
            "yes");
  const auto send = view()->sender();
  const auto event = [](const std::string& name) {
    return browser::ProcessMessage{"CustomEvent", {browser::Value("ORDER-" + name)}};
  };
  // Joining at once means that this call was made before the next two, yet without a turn of the
  // main loop in between. A sender that let UI thread calls jump the queue would produce
  // "second,third,first".
  std::thread([&] { send(event("first")); }).join();
  // Still queued: the UI thread has not turned since.
  send(event("second"));
  send(event("third"));
  EXPECT_EQ(answer("ORDER"), "first,second,third");
}

TEST_F(BridgeWindowTest, AFreshWebProcessGetsEveryModelAgain) {
  model::LauncherSettings::WriteAccess().get().channel = "before-the-crash";
  // The pause of 100 ms gives the change time to reach the page before it is read.
  EXPECT_EQ(ask("setTimeout(() => console.info('CHANNEL ' + appData.launcherSettings.channel), 100);",
                "CHANNEL"),
            "before-the-crash");
  auto manager = context_->GetRootWindowManager();
  // Cleared before the process is ended, so that the wait below sees the new page and not the old
  // one's report.
  manager->rendererReady = false;
  view()->terminateWebProcessForTesting();
  ASSERT_TRUE(runUntil([&] { return manager->rendererReady; })) << "the page did not come back";
  // The channel was not written again after the crash and the old page's memory is gone, so the
  // value must have been sent to the new process.
  EXPECT_EQ(ask("setTimeout(() => console.info('AGAIN ' + appData.launcherSettings.channel), 100);",
                "AGAIN"),
            "before-the-crash");
}

TEST_F(BridgeWindowTest, OnlyTheMainPageKeepsTheInternetState) {
  const std::string probe =
      "console.info('%s ' + typeof appData + ' ' + typeof appData.internetState + ' ' +"
      " typeof RODedurova.checkInternetStateForceNow + ' ' + typeof RODedurova.getAccountDataNative);";
  // Works on a copy, because replace changes the string and the next call needs the placeholder
  // again. The tag differs per page so that an answer of the first cannot be taken for one of the
  // second.
  auto asked = [&](const std::string& tag) {
    std::string script = probe;
    return ask(script.replace(script.find("%s"), 2, tag), tag);
  };
  EXPECT_EQ(asked("MAIN"), "object object function function");
  EXPECT_EQ(ask("console.info('KNOWN ' + [true, false, null].includes(appData.internetState.state)"
                " + ' ' + appData.internetState.STATE_ONLINE);",
                "KNOWN"),
            "true true");

  auto manager = context_->GetRootWindowManager();
  manager->rendererReady = false;
  view()->loadUrl("varnok://launcher/log.html");
  ASSERT_TRUE(runUntil([&] { return manager->rendererReady; })) << "the log page did not come";
  // The log page still has appData, but neither the internet state nor the two methods that were
  // probed.
  EXPECT_EQ(asked("LOGPAGE"), "object undefined undefined undefined");
}

TEST_F(BridgeWindowTest, LongWorkIsFollowedThroughTheDownloadModel) {
  // The text is read in a timeout, after the listeners of the same event have run, so the page has
  // had its chance to redraw the list. Runs of white space become one space, which keeps the
  // expected text on one line.
  view()->runScriptForTesting(
      "document.querySelector('[data-view=downloads]').click();"
      "addEventListener('coreEvent.downloads', () => setTimeout(() => console.info('DOWNLOADS ' +"
      " document.getElementById('downloads').innerText.replace(/\\s+/g, ' ').trim())));"
      "console.info('LISTENING yes');");
  ASSERT_TRUE(runUntil([&] { return log_.has("LISTENING yes"); }));
  {
    // The block ends the write access before the test waits. The entry is created by its key; a
    // progress of 0.5 shows as 50%, and the byte counts, held as strings, show as 1.5 GB and 3.0
    // GB.
    model::DownloadQueue::WriteAccess queue;
    model::DownloadQueueEntry& entry = queue.get().pool["download-lanyte-torvanel"];
    entry.id = "download-lanyte-torvanel";
    entry.progress = 0.5;
    entry.currentBytes = "1500000000";
    entry.totalBytes = "3000000000";
    entry.state = model::DownloadState::Downloading;
  }
  // Titled with its product's name, with the controls of the download.
  const std::string shown = "OnConsoleMessage: DOWNLOADS ";
  // Waits for a text that starts with the product's name, since an earlier event may have printed
  // the list in another state.
  ASSERT_TRUE(runUntil([&] { return log_.has(shown + "Quillmere"); }));
  const std::string record = log_.find(shown + "Quillmere");
  EXPECT_EQ(record.substr(record.find(shown) + shown.size()),
            "Quillmere Torvanel Downloading 50% · 1.5 GB of 3.0 GB PauseCancel");
}

TEST_F(BridgeWindowTest, TheMainPageIsCleanAndItsControlsCallTheirMethods) {
  const auto shot = snapshot();
  ASSERT_GT(shot.width, 100);
  EXPECT_EQ(shot.at(20, 20) & 0xFFFFFF, 0x2E7D32u) << "the side bar's brand is not painted";
  // Each method the controls name is watched on its way to the launcher, and how its promise
  // settled: a control whose call is refused must not pass for one that works.
  const std::string names = ask(
      "const controls = [...document.querySelectorAll('[data-method]')];"
      "for (const name of new Set(controls.map(c => c.dataset.method))) {"
      "  const call = RODedurova[name];"
      "  RODedurova[name] = (...args) => call(...args).then("
      "    v => { console.info('RESOLVED ' + name); return v; },"
      "    e => { console.info('REJECTED ' + name); throw e; });"
      "}"
      // Play would start a launch: its call is only watched for, not made.
      "for (const c of controls) { if (c.dataset.method === 'downloadConfiguration') continue;"
      " if (c.tagName === 'SELECT') c.dispatchEvent(new Event('change')); else c.click(); }"
      // Each installation has its own Play: the methods are named once each.
      "console.info('CONTROLS ' + [...new Set(controls.map(c => c.dataset.method))].join(' '));",
      "CONTROLS");
  // A Set keeps the order of insertion, so the names come in the order in which the controls first
  // appear in the page.
  EXPECT_EQ(names, "downloadConfiguration setLocale setChannel setDisableGPU checkForUpdates");
  // Without an update-manifest address the check answers "no update" at once.
  const std::map<std::string, std::string> expected = {{"setLocale", "RESOLVED"},
                                                       {"setChannel", "RESOLVED"},
                                                       {"setDisableGPU", "RESOLVED"},
                                                       {"checkForUpdates", "RESOLVED"}};
  for (const auto& [name, outcome] : expected) {
    // Waits for either outcome, so a refused call fails at the check below at once instead of
    // using up the whole time limit.
    EXPECT_TRUE(runUntil([&, &name = name] {
      return log_.has("OnConsoleMessage: RESOLVED " + name) ||
             log_.has("OnConsoleMessage: REJECTED " + name);
    })) << name;
    EXPECT_TRUE(log_.has("OnConsoleMessage: " + outcome + " " + name)) << name;
  }
  EXPECT_EQ(model::LauncherSettings::WriteAccess().peek().disableGPU, std::optional<bool>(true))
      << "the box's call reached the controller";
  // Every console message so far must have been logged at info level: rfind with position 0
  // matches only at the start of the record. A warning or script error during the clicks fails
  // here.
  for (const std::string& record : log_.records()) {
    if (record.find("OnConsoleMessage") == std::string::npos) continue;
    EXPECT_EQ(record.rfind("[Info", 0), 0u) << record;
  }
}

}  // namespace
}  // namespace client

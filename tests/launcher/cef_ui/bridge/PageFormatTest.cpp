/*
 * Runs the page's JavaScript formatting modules in a bare script context and compares the text
 * they return with tables of expected strings. The fixture reads five modules from the source
 * tree, strips their import and export syntax and evaluates them one after another, so that their
 * functions become globals the tests can call. A table row is a JavaScript expression with the
 * words a user should read, and a loop evaluates the rows in turn. Two tests first declare sample
 * data in the same context, which their rows then refer to by name.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/launcher/cef_ui/bridge/JscFixture.h"

namespace {

// The page's pure formatting functions, in the page's own engine, as a table.
class PageFormatTest : public JscFixture {
 protected:
  void SetUp() override {
    // All the modules land in one context, which is how a function in one finds what it imports
    // from another. It also means that a top-level name used by two modules would clash here,
    // although separate modules could each have their own.
    for (const char* module : {"/launcher/js/format.js", "/launcher/js/errors.js",
                               "/launcher/js/profiles.js", "/launcher/js/products.js",
                               "/launcher/js/views/skins.js"}) {
      std::ifstream file(std::string(QUILL_WEBUI_SOURCE_DIR) + module);
      std::stringstream text;
      text << file.rdbuf();
      std::string source = text.str();
      // A file that cannot be opened gives an empty string rather than an error, so this is where
      // a wrong path or a renamed module is noticed. A fatal failure in SetUp also keeps the test
      // body from running against missing functions.
      ASSERT_FALSE(source.empty()) << module;
      // A module's exports, as plain functions of a script; what it imports is the other
      // modules' functions in the same context.
      for (std::size_t at; (at = source.find("\nimport ")) != std::string::npos;)
        source.erase(at + 1, source.find(";\n", at) - at);
      // A script may not contain import or export statements, so both are cut as text. The import
      // loop needs a newline before the keyword and erases up to and including the next semicolon
      // that ends a line: "\nimport {a} from './b.js';\n" becomes "\n\n", and an import spread
      // over several lines goes as one. Without such a semicolon it would erase the rest of the
      // module. This loop removes the seven characters of "export " wherever they stand, in
      // comments and strings too, and leaves the declaration behind them.
      for (std::size_t at; (at = source.find("export ")) != std::string::npos;) source.erase(at, 7);
      eval(source);
    }
  }
};

// Besides the plain readings, the rows fix what happens to odd input. Byte counts may come as
// numbers or as decimal strings, and negative, empty, missing or non-numeric ones read "unknown"
// instead of 0 B. A total of '0' or '' means that the size is not known, so progressText then
// shows at most the bytes so far. percent caps at 100% and treats undefined as 0%. A state name
// that downloadState is given as 'INVALID' reads "Unknown".
TEST_F(PageFormatTest, NumbersAndStatesReadAsWords) {
  // Units step by 1000, so 1500 bytes are 1.5 KB. The time left follows from the rest and the
  // speed: (1000000000 - 270000000) / 2000000 is 365 seconds, shown as 6 min, and without a speed
  // both parts are dropped. duration rounds 150 seconds up to 3 min and leaves out zero minutes,
  // so 7200 reads "2 h". The speed meter gives nothing for a first sample or one only 100 ms
  // later; after 1000 ms it gives 1000000 bytes / 1 s, counted from the first sample, and another
  // id starts afresh.
  const std::pair<const char*, const char*> cases[] = {
      {"bytes(0)", "0 B"},
      {"bytes(999)", "999 B"},
      {"bytes(1500)", "1.5 KB"},
      {"bytes('3000000000')", "3.0 GB"},
      {"bytes(-1)", "unknown"},
      {"bytes('x')", "unknown"},
      {"bytes(undefined)", "unknown"},
      {"bytes('')", "unknown"},
      {"progressText('1500000000', '3000000000')", "1.5 GB of 3.0 GB"},
      {"progressText('0', '0')", "Size unknown"},
      {"progressText(undefined, undefined)", "Size unknown"},
      {"progressText('2000', '')", "2.0 KB so far, size unknown"},
      {"progressText(undefined, '5000')", "0 B of 5.0 KB"},
      {"[downloadRank('Downloading'), downloadRank('Paused'), downloadRank('Succeeded')].join()",
       "0,1,4"},
      {"downloadFailure({details: 'The disk is full'})", "The disk is full"},
      {"downloadFailure({details: 'DISK_FULL'})", "The download stopped before it was complete."},
      // The action says that the game does not run here: the state says nothing more.
      {"productState({hasPlatformSupport: false})", ""},
      {"productState({hasPlatformSupport: true, isInstalled: false})", "Not installed"},
      {"productState({hasPlatformSupport: true, isInstalled: true, state: 'InstallProduct'})",
       "Installing"},
      {"laterText('installProduct')", "Installing products comes in a later version."},
      {"systemText({name: 'linux', displayName: 'Debian GNU/Linux 12 (bookworm)',"
       " kernel: 'Linux 6.1.0-18-amd64', arch: 'x86_64'})",
       "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 (x86_64)"},
      {"systemText({name: 'linux', arch: 'x86'})", "linux (x86)"},
      {"systemText(undefined)", ""},
      {"percent(0.5)", "50%"},
      {"percent(2)", "100%"},
      {"percent(undefined)", "0%"},
      {"downloadState('CheckingDependencies')", "Checking what else is needed"},
      {"downloadState('INVALID')", "Unknown"},
      {"instanceState('Running')", "Playing"},
      {"actionLabel({isInstalled: false})", "Install"},
      {"actionLabel({isInstalled: true})", "Play"},
      {"actionLabel({isInstalled: true, pendingUpdate: {isRepair: false}})", "Update"},
      {"actionLabel({isInstalled: true, pendingUpdate: {isRepair: true}})", "Repair"},
      {"actionLabel({isInstalled: true, state: 'InstallProduct'})", "Installing…"},
      {"actionMethod({isInstalled: false})", "installProduct"},
      {"actionMethod({isInstalled: true})", "launchProduct"},
      {"actionMethod({isInstalled: true, state: 'LaunchProduct'})", ""},
      // An update installs what changed; only a repair checks every file again.
      {"actionMethod({isInstalled: true, pendingUpdate: {isRepair: false}})", "installProduct"},
      {"actionMethod({isInstalled: true, pendingUpdate: {isRepair: true}})", "repairProduct"},
      // The work under way, from the product's download entry and game.
      {"actionLabel({isInstalled: false}, {download: {state: 'Preparing', intent: 'Install'}})",
       "Installing…"},
      // The button says the work's one state; the progress line only its numbers.
      {"actionLabel({isInstalled: true}, {download: {state: 'Paused', intent: 'Update'}})",
       "Paused"},
      {"actionLabel({isInstalled: true}, {download: {state: 'Finalizing', intent: 'Repair'}})",
       "Finishing…"},
      {"actionLabel({isInstalled: true}, {download: {state: 'Downloading', intent: 'Repair'}})",
       "Repairing…"},
      {"actionLabel({isInstalled: true}, {download: {state: 'Succeeded', intent: 'Install'}})",
       "Play"},
      {"actionLabel({isInstalled: true}, {game: {state: 'Running'}})", "Playing…"},
      {"actionMethod({isInstalled: true}, {game: {state: 'Running'}})", ""},
      {"productState({hasPlatformSupport: true, isInstalled: false, pendingUpdate:"
       " {downloadRequiredForAction: 1500000, storageUsedAfter: 4000000}})",
       "Not installed · 1.5 MB to download, 4.0 MB on disk"},
      {"productState({hasPlatformSupport: true, isInstalled: true, pendingUpdate:"
       " {isRepair: false, downloadRequiredForAction: 2000, storageRequiredForAction: 500}})",
       "An update is ready · 2.0 KB to download, 500 B on disk"},
      {"productState({hasPlatformSupport: true, isInstalled: false},"
       " {download: {state: 'Paused', progress: 0.25}})",
       ""},
      {"productState({hasPlatformSupport: true, isInstalled: true},"
       " {download: {state: 'Downloading', intent: 'Update'}})",
       ""},
      // A download's numbers: speed and time left while it runs, a finished one's real size.
      {"transferText({state: 'Downloading', progress: 0.27, currentBytes: '270000000',"
       " totalBytes: '1000000000'}, 2000000)",
       "27% · 270.0 MB of 1.0 GB · 2.0 MB/s · 6 min left"},
      {"transferText({state: 'Downloading', progress: 0.27, currentBytes: '270000000',"
       " totalBytes: '1000000000'}, null)",
       "27% · 270.0 MB of 1.0 GB"},
      {"transferText({state: 'Paused', progress: 0.27, currentBytes: '270000000',"
       " totalBytes: '1000000000'}, 2000000)",
       "27% · 270.0 MB of 1.0 GB"},
      {"transferText({state: 'Succeeded', progress: 1, currentBytes: '5000', totalBytes: '5000'})",
       "5.0 KB"},
      {"transferText({state: 'Succeeded', progress: 1, currentBytes: '0', totalBytes: '0'})", ""},
      {"[duration(45), duration(150), duration(7500), duration(7200)].join()",
       "45 s,3 min,2 h 5 min,2 h"},
      {"(() => { const m = speedMeter(); return [m.sample('a', 0, 0), m.sample('a', 100, 100),"
       " m.sample('a', 1000000, 1000), m.sample('b', 5, 1000)].join(); })()",
       ",,1000000,"},
      // A product's games by its name, without those its action shows.
      {"[gameLine({id: 4, state: 'Downloading'}, 'Torvanel'), gameLine({id: 2, state: 'Ready'}, 'Torvanel'),"
       " gameLine({id: 3, state: 'Running'}, 'Torvanel'), gameLine({id: 5, state: 'Crashed'}, 'Torvanel')]"
       ".filter(Boolean).join()",
       "Torvanel: Playing,Torvanel: Crashed"},
      {"downloadTitle({id: 'JavaGameDownload0', gameInstanceId: 1},"
       " [{id: 1, productId: 'quillmere-java'}], libraryOf(undefined))", "Quillmere"},
      {"downloadTitle({id: 'download-lanyte-torvanel', gameInstanceId: 9}, [],"
       " libraryOf({products: {t: {productId: 'torvanel', productTitle: 'Torvanel'}}}))", "Torvanel"},
      {"downloadTitle({id: 'JavaGameDownload7', gameInstanceId: 7}, [], libraryOf(undefined))",
       "Download"},
      // Where no "Try again" control stands beside a failure, its words say the next step.
      {"inWordsWithNextStep({errorCode: 'OPERATION_FAILED', message: 'Account switch failed'})",
       "Account switch failed. Try again."},
      {"inWordsWithNextStep({errorCode: 'INVALID_CREDENTIALS', message: 'x'})",
       "The e-mail address, user name or password is not right. Check them, then try again."},
      {"inWordsWithNextStep({errorCode: 'CONNECTION_OFFLINE', message: 'CONNECTION_OFFLINE'}, 'The account service')",
       "The account service could not be reached. Check your internet connection, then try again."},
      // The corner names a legacy account by its player name, not its e-mail address.
      {"accountName({type: 'Legacy', username: 'wren@example.com', javaProfileName: 'Wren'})", "Wren"},
      {"accountName({type: 'Legacy', username: 'wren@example.com'})", "wren@example.com"},
      {"accountName({type: 'Xbox', username: 'Gamer', javaProfileName: 'Wren'})", "Gamer"},
      // Each language once, whatever the form of its tag; the setting keeps its own.
      {"languageChoices(['en_US', 'de-DE'], 'en-US').map(c => c[0]).join()", ",en-US,de-DE"},
      {"languageChoices(['en-US', 'en_US'], 'en_us').map(c => c[0]).join()", ",en_us"},
      {"languageChoices(['de-DE'], '').map(c => c[0]).join()", ",de-DE,en-US"},
      {"productState({hasPlatformSupport: true, isInstalled: true}, {game: {state: 'Crashed'}})",
       "Installed · The game stopped unexpectedly."},
      {"productState({hasPlatformSupport: true, isInstalled: false},"
       " {game: {state: 'InstallFailed', errors: [{details: 'The disk is full'}]}})",
       "Not installed · The installation failed. The disk is full"},
      {"updateSizes(undefined)", ""},
      {"downloadActions({state: 'Downloading'}, false).map(a => a[0]).join()", "Pause,Cancel"},
      {"downloadActions({state: 'Paused'}, false).map(a => a[0]).join()", "Resume,Cancel"},
      {"downloadActions({state: 'Errored'}, true).map(a => a[0]).join()", "Retry"},
      // A product's work: the entry its game names, else the installer's entry by product id.
      {"workOf('torvanel', {pool: {'download-lanyte-torvanel': {id: 'a'}}},"
       " {instances: [{productId: 'torvanel', state: 'Ready'}]}).download.id", "a"},
      {"workOf('torvanel', {pool: {x: {id: 'x'}, 'download-lanyte-torvanel': {id: 'a'}}},"
       " {instances: [{productId: 'torvanel', downloadId: 'x'}]}).download.id", "x"},
      {"String(workOf('torvanel', undefined, undefined).download)", "undefined"},
      // The latest launch of a product is its work.
      {"workOf('quillmere-java', {pool: {JavaGameDownload0: {id: 'old'}, JavaGameDownload1: {id: 'new'}}},"
       " {instances: [{id: 1, productId: 'quillmere-java', downloadId: 'JavaGameDownload0'},"
       " {id: 2, productId: 'quillmere-java', downloadId: 'JavaGameDownload1'}]}).download.id", "new"},
  };
  // Array rows lean on join(), which prints null and undefined as empty text: the speed meter's
  // ",,1000000," is four results of which only the third has a value. Where a missing value itself
  // is the point, as in the workOf row without any data, the row wraps it in String() so that it
  // reads "undefined".
  for (const auto& [call, expected] : cases) EXPECT_EQ(text(call), expected) << call;
}

// The Java-based game's launch as the product view shows it: its button and its state in words.
TEST_F(PageFormatTest, ALaunchReadsAsWords) {
  // Waiting and Downloading count as preparing and share one button label, while the state text
  // tells them apart. Ended, Crashed and LaunchFailed all bring the button back to "Play". For a
  // failed launch, launchState puts "The game could not start." before the text for its errors;
  // different errors are joined in their given order and repeats are dropped. Details appear in
  // brackets only when they read as a sentence, so LIB_MISSING and std::bad_alloc stay out. With
  // no errors at all, the next step alone remains.
  const std::pair<const char*, const char*> cases[] = {
      {"playLabel(undefined)", "Play"},
      {"playLabel({state: 'Waiting'})", "Starting…"},
      {"playLabel({state: 'Downloading'})", "Starting…"},
      {"playLabel({state: 'Running'})", "Playing…"},
      {"playLabel({state: 'Ended'})", "Play"},
      {"playLabel({state: 'Crashed'})", "Play"},
      {"playLabel({state: 'LaunchFailed'})", "Play"},
      {"[undefined, 'Waiting', 'Downloading', 'Running', 'Ended']"
       ".map(s => launchPreparing(s && {state: s})).join()", "false,true,true,false,false"},
      {"launchState(undefined)", ""},
      {"launchState({state: 'Waiting'})", "Getting ready to play"},
      {"launchState({state: 'Downloading'})", "Preparing the game's files"},
      {"launchState({state: 'Running'})", "Playing"},
      {"launchState({state: 'Ended'})", "The game has ended."},
      {"launchState({state: 'Crashed', crash: {exitCode: 3, crashReportFile: '/w/crash-reports/crash-1.txt'}})",
       "The game stopped unexpectedly. Its crash report is /w/crash-reports/crash-1.txt."},
      {"launchState({state: 'Crashed'})", "The game stopped unexpectedly."},
      {"launchState({state: 'LaunchFailed', errors: [{error: 'FAILED_TO_DOWNLOAD',"
       " details: \"Couldn't download manifest of Java runtime versions.\"}]})",
       "The game could not start. The game's files could not be downloaded. Check your internet "
       "connection, then try again. (Couldn't download manifest of Java runtime versions.)"},
      {"launchState({state: 'LaunchFailed', errors: [{error: 'JAVA_VERSION_REQ_NOT_MET',"
       " data: {JREVersion: '1.8.0_402', RequiredJREVersion: '17'}}]})",
       "The game could not start. This version needs Java 17, and the installation's Java is "
       "1.8.0_402. Choose another Java executable in its settings, or leave it empty."},
      // Two errors of one kind read once; a code as details is not shown.
      {"launchFailure([{error: 'CORRUPT_VERSION'}, {error: 'CORRUPT_VERSION', details: 'LIB_MISSING'}])",
       "The game version is damaged or incomplete. Try again; if it keeps failing, choose another version."},
      {"launchFailure([{error: 'NOT_ENOUGH_SPACE_FOR_OPERATION'}, {error: 'MISSING_FILES_OFFLINE'}])",
       "There is not enough free disk space. Free some space, then try again. Some of the game's "
       "files are missing and the launcher is offline. Connect to the internet, then try again."},
      {"launchFailure([{error: 'INTERNAL_ERROR', details: 'std::bad_alloc'}])",
       "Something went wrong while preparing the game. Try again; if it keeps failing, the game's "
       "log says more."},
      {"launchFailure([])", "Try again; if it keeps failing, the game's log says more."},
      {"launchFailure(undefined)", "Try again; if it keeps failing, the game's log says more."},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(text(call), expected) << call;
}

// Every kind of rejection reads as words with a next step and names no method and no code.
TEST_F(PageFormatTest, RejectionsReadAsWordsWithANextStep) {
  struct Case {
    // JavaScript source, not a message: the loop pastes it into the calls below, so it can be an
    // object literal, a constructor call or undefined.
    const char* error;
    const char* kind;
    const char* text;
    bool retry;
  };
  // The error code alone does not decide the kind. OPERATION_FAILED is "notLive" or "refused"
  // depending on its message, and MANIFEST_INVALID counts as "network" here because its message
  // tells of a failed request. For "failed", the message is shown only if it is fit to read: "The
  // file is in use by another program" passes and gains a full stop, while a message that merely
  // repeats the code, or names a method and a code, gives way to the general sentence. Retry is
  // offered for the "network" and "failed" rows and for no other kind.
  const Case cases[] = {
      {"{errorCode: 'OPERATION_FAILED', message: \"The method 'installProduct' is not available yet\"}",
       "notLive", "This comes in a later version of the launcher.", false},
      {"new PageError('notLive', 'x')", "notLive", "This comes in a later version of the launcher.",
       false},
      {"{errorCode: 'MANIFEST_INVALID', message: 'Network request failed while checking for "
       "updates: Could not connect to server'}",
       "network",
       "The update service could not be reached. Check your internet connection, then try again.",
       true},
      {"{errorCode: 'CONNECTION_OFFLINE', message: 'CONNECTION_OFFLINE'}", "network",
       "The update service could not be reached. Check your internet connection, then try again.",
       true},
      {"{errorCode: 'OPERATION_FAILED', message: \"The launcher refused this call: the page is "
       "not the launcher's own.\"}",
       "refused",
       "The launcher refused this request from the page. Restart the launcher, then try again.",
       false},
      {"{errorCode: 'FORBIDDEN_PATH', message: 'The proposed path is not allowed'}", "forbidden",
       "The launcher cannot use that folder. Choose another one.", false},
      {"{errorCode: 'FAILED_TO_LAUNCH_APPLICATION', message: 'User missing ActiveXUID'}", "signIn",
       "Sign in to play this game, then try again.", false},
      {"{errorCode: 'CANNOT_DELETE_FILE', message: 'The file is in use by another program'}",
       "failed", "The file is in use by another program.", true},
      {"{errorCode: 'UNABLE_TO_OPEN_DIRECTORY', message: 'UNABLE_TO_OPEN_DIRECTORY'}", "failed",
       "That did not work. Try again; if it keeps failing, the launcher's log says more.", true},
      {"{errorCode: 'UNDEFINED', message: 'setChannel(42) failed: FAILED_TO_PARSE_PARAMS'}", "failed",
       "That did not work. Try again; if it keeps failing, the launcher's log says more.", true},
      {"undefined", "failed",
       "That did not work. Try again; if it keeps failing, the launcher's log says more.", true},
  };
  for (const Case& c : cases) {
    const std::string error = std::string("(") + c.error + ")";
    EXPECT_EQ(text("errorKind(" + error + ")"), c.kind) << c.error;
    // The second argument names who was being asked and becomes the subject of the network
    // sentence, as in "The update service could not be reached."
    EXPECT_EQ(text("explain(" + error + ", 'The update service').text"), c.text) << c.error;
    // String() keeps the check strict: a retry that was left out would read "undefined" and fail,
    // where a mere test for falsehood would let it pass.
    EXPECT_EQ(text("String(explain(" + error + ", 'The update service').retry)"),
              c.retry ? "true" : "false")
        << c.error;
  }
}

TEST_F(PageFormatTest, ProfilesAndVersionsReadAsWords) {
  // The samples are built so that each order gives a different answer. By last use the profiles
  // run b (2025), a (2024), c (2023). By name they run c, b, a, because b has no name and sorts
  // under its shown title: Alpha, Latest release, Zed. The versions hold one release, one snapshot
  // and one local modpack with different release times. ids takes [id, profile] pairs, the form in
  // which sortedProfiles returns its entries.
  eval(R"(var data = {settings: {profileSorting: "ByLastPlayed", enableSnapshots: false},
      profiles: {a: {name: "Zed", type: "custom", lastUsed: "2024-01-01T00:00:00.000Z", lastVersionId: "1.0"},
                 b: {name: "", type: "latest-release", lastUsed: "2025-01-01T00:00:00.000Z"},
                 c: {name: "Alpha", type: "custom", lastUsed: "2023-01-01T00:00:00.000Z"}}};
    var versions = {versions: {
      "1.0": {id: "1.0", type: "release", releaseTime: "2024-01-10T10:00:00+00:00", status: "Ready", issues: []},
      "1.1-pre1": {id: "1.1-pre1", type: "snapshot", releaseTime: "2024-02-20T10:00:00+00:00", status: "Unavailable", issues: []},
      "m": {id: "m", type: "modpack", releaseTime: "2023-01-01T00:00:00Z", status: "LocalOnly", issues: ["modded"]}}};
    var ids = (pairs) => pairs.map(([id]) => id).join(",");
    var values = (choices) => choices.map((c) => c.value).join(",");)");
  // versionChoices puts the two "latest" entries first and then the versions from newest to
  // oldest. A snapshot is listed if the settings enable snapshots or if it is the version already
  // chosen, so 1.1-pre1 appears for '1.1-pre1' even with snapshots off. A chosen version missing
  // from the catalogue, such as 'gone', is added at the end, so the current choice stays in the
  // list. playedProfile ignores the sorting setting: with ByName the list starts with c, but b is
  // still played. With no profiles, or no data, it gives null.
  const std::pair<const char*, const char*> cases[] = {
      {"profileTitle(data.profiles.b)", "Latest release"},
      {"profileTitle({type: 'latest-snapshot'})", "Latest snapshot"},
      {"profileTitle({name: 'Mine', type: 'latest-release'})", "Mine"},
      {"profileTitle({type: 'custom'})", "Unnamed installation"},
      {"profileVersion(data.profiles.a)", "1.0"},
      {"profileVersion(data.profiles.b)", "Latest release"},
      {"profileVersion({type: 'custom', lastVersionId: 'latest-snapshot'})", "Latest snapshot"},
      {"ids(sortedProfiles(data))", "b,a,c"},
      // Play plays the most recently used installation, whatever order the list shows.
      {"playedProfile(data)[0]", "b"},
      {"playedProfile({settings: {profileSorting: 'ByName'}, profiles: data.profiles})[0]", "b"},
      {"String(playedProfile({settings: {}, profiles: {}}))", "null"},
      {"String(playedProfile(undefined))", "null"},
      {"playsText(data.profiles.b)", "Installation: Latest release"},
      {"playsText(data.profiles.a)", "Installation: Zed, 1.0"},
      {"ids(sortedProfiles({settings: {profileSorting: 'ByName'}, profiles: data.profiles}))", "c,b,a"},
      {"versionLabel(versions.versions.m)", "m (on this computer only; modified)"},
      {"versionLabel({id: 'x', status: 'OutOfDate', issues: ['needs_download', 'not_compliant']})",
       "x (update available; needs a download; not compliant)"},
      // A version file that matches the catalogue says nothing of the game's files: never
      // "installed".
      {"versionLabel({id: '1.0', status: 'Ready', issues: ['needs_download']})", "1.0 (not downloaded yet)"},
      {"versionLabel({id: '1.0', status: 'Ready', issues: []})", "1.0 (up to date)"},
      {"values(versionChoices(versions, data.settings, '1.0'))", "latest-release,latest-snapshot,1.0,m"},
      {"values(versionChoices(versions, {enableSnapshots: true}, ''))",
       "latest-release,latest-snapshot,1.1-pre1,1.0,m"},
      {"values(versionChoices(versions, data.settings, '1.1-pre1'))",
       "latest-release,latest-snapshot,1.1-pre1,1.0,m"},
      {"values(versionChoices(versions, data.settings, 'gone'))",
       "latest-release,latest-snapshot,1.0,m,gone"},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(text(call), expected) << call;
}

// The Skins page's capes after a read of the profile: an empty answer (the launcher's copy of
// the profile ran out) keeps what the page showed for that account.
TEST_F(PageFormatTest, TheCapesShownStayUntilAFreshListArrives) {
  eval("var founder = [{id: 'c1', alias: 'Founder'}], winter = [{id: 'c2', alias: 'Winter'}];"
       "var ids = (capes) => capes.map((c) => c.id).join();");
  // The arguments are the fresh list, the capes shown so far and whether those belong to the same
  // account. A fresh list that holds something wins in either case. An empty or missing one falls
  // back to the shown capes only for the same account: with true, [] gives c1, and with false it
  // gives nothing, so one account's capes are not shown for another.
  const std::pair<const char*, const char*> cases[] = {
      {"ids(capesToShow(winter, founder, true))", "c2"},
      {"ids(capesToShow([], founder, true))", "c1"},
      {"ids(capesToShow(undefined, founder, true))", "c1"},
      {"ids(capesToShow([], founder, false))", ""},
      {"ids(capesToShow(winter, founder, false))", "c2"},
      {"ids(capesToShow([], [], true))", ""},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(text(call), expected) << call;
}

}  // namespace

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/launcher/cef_ui/bridge/JscFixture.h"

namespace {

// The page's pure formatting functions, in the page's own engine, as a table.
class PageFormatTest : public JscFixture {
 protected:
  void SetUp() override {
    for (const char* module : {"format.js", "profiles.js"}) {
      std::ifstream file(std::string(QUILL_WEBUI_SOURCE_DIR "/launcher/js/") + module);
      std::stringstream text;
      text << file.rdbuf();
      std::string source = text.str();
      ASSERT_FALSE(source.empty()) << module;
      // A module's exports, as plain functions of a script.
      for (std::size_t at; (at = source.find("export ")) != std::string::npos;) source.erase(at, 7);
      eval(source);
    }
  }
};

TEST_F(PageFormatTest, NumbersAndStatesReadAsWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"bytes(0)", "0 B"},
      {"bytes(999)", "999 B"},
      {"bytes(1500)", "1.5 KB"},
      {"bytes('3000000000')", "3.0 GB"},
      {"bytes(-1)", "–"},
      {"bytes('x')", "–"},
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
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(text(call), expected) << call;
}

TEST_F(PageFormatTest, ProfilesAndVersionsReadAsWords) {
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
  const std::pair<const char*, const char*> cases[] = {
      {"profileTitle(data.profiles.b)", "Latest release"},
      {"profileTitle({type: 'latest-snapshot'})", "Latest snapshot"},
      {"profileTitle({name: 'Mine', type: 'latest-release'})", "Mine"},
      {"profileTitle({type: 'custom'})", "Unnamed installation"},
      {"profileVersion(data.profiles.a)", "1.0"},
      {"profileVersion(data.profiles.b)", "Latest release"},
      {"profileVersion({type: 'custom', lastVersionId: 'latest-snapshot'})", "Latest snapshot"},
      {"ids(sortedProfiles(data))", "b,a,c"},
      {"ids(sortedProfiles({settings: {profileSorting: 'ByName'}, profiles: data.profiles}))", "c,b,a"},
      {"versionLabel(versions.versions.m)", "m (on this computer only; modified)"},
      {"versionLabel({id: 'x', status: 'OutOfDate', issues: ['needs_download', 'not_compliant']})",
       "x (update available; needs a download; not compliant)"},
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

}  // namespace

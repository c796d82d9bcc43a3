/*
 * Runs the start of the preferences manager over prepared work directories and checks what it
 * leaves in the files, the stores, the log and the events. Most cases are rows of one table:
 * prepare writes the input files, startIn loads them under a channel and an optional configuration
 * id, and check inspects the outcome before stop. The profiles file is compared in normalised
 * form, as new ids and current times differ from run to run. Separate tests cover a start that
 * must not write, the order of notifications and saving after the start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/launcher/core/controller/profiles/ProfilesTestBase.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

using varnok::filesystem::path;

// Settings expected when the input gives none; legacyConverted() spells out its own set because
// the old profiles change several of them.
constexpr const char* kDefaultSettings = R"({"profileSorting":"ByLastPlayed","showMenu":false,
    "enableAnalytics":true,"crashAssistance":true,"keepLauncherOpen":false,"showGameLog":false,
    "enableAdvanced":false,"enableSnapshots":false,"enableReleases":true,"enableHistorical":false,
    "soundOn":false})";
// Serves both as expected output and as input in several rows, so an edit here changes both sides.
// The 1970 dates are fixed values that normalisation leaves as they are, so they are compared
// literally.
constexpr const char* kDefaultRelease = R"({"name":"","type":"latest-release",
    "lastVersionId":"latest-release","icon":"Meadow","created":"1970-01-02T00:00:00.000Z",
    "lastUsed":"1970-01-02T00:00:00.000Z"})";
constexpr const char* kDefaultSnapshot = R"({"name":"","type":"latest-snapshot",
    "lastVersionId":"latest-snapshot","icon":"Workbench","created":"1970-01-01T00:00:00.000Z",
    "lastUsed":"1970-01-01T00:00:00.000Z"})";
// The epoch with seven fraction digits, as the legacy conversion writes it; the default profiles
// above use three.
constexpr const char* kEpoch7 = "1970-01-01T00:00:00.0000000Z";

// The manager gives these two profiles random ids, so the keys are the "random:" names that
// normalised() puts in their place.
std::string defaultsFile() {
  return std::string(R"({"version":3,"settings":)") + kDefaultSettings +
         R"(,"profiles":{"random:latest-release":)" + kDefaultRelease +
         R"(,"random:latest-snapshot":)" + kDefaultSnapshot + "}}";
}

// The oldest layout: two profiles, three logins of two accounts, the crash-service flag off.
const std::string kLegacyFile = R"({
  "launcherVersion": {"name": "x", "format": 18}, "clientToken": "ct-secret-0001",
  "selectedProfile": "p1",
  "profiles": {
    "p1": {"name": "Mine", "lastVersionId": "1.0-t", "allowedReleaseTypes": ["release", "snapshot"],
           "javaArgs": "-Xmx1G", "useWexlorCrashService": false,
           "launcherVisibilityOnGameClose": "keep the launcher open", "lastUsed": "2015-01-01"},
    "p2": {"name": "Latest", "created": "2014-01-01"}},
  "selectedUser": "k1",
  "authenticationDatabase": {
    "k1": {"displayName": "Pl", "accessToken": "at-secret-0001", "userid": "u1", "uuid": "prof1", "username": "mail@x"},
    "k2": {"displayName": "Old", "accessToken": "at-secret-0002", "userid": "u2", "uuid": "prof2", "username": "oldname"},
    "k3": {"displayName": "Old2", "accessToken": "at-secret-0002", "userid": "u2", "uuid": "prof3", "username": "oldname"},
    "k4": {"displayName": "Nobody", "accessToken": "at-secret-0003"}}
})";

// What kLegacyFile must turn into. p1 names a fixed version and stays custom, while p2 becomes the
// latest-release profile and loses its created date. The crash flag, the visibility text, the
// javaArgs and the snapshot type of p1 show up as settings. p1 is the selected profile and gets
// the time of the conversion as lastUsed in place of 2015-01-01. No latest-snapshot default is
// expected beside the two.
std::string legacyConverted() {
  return std::string(R"({"version":3,"settings":)") +
         R"({"profileSorting":"ByLastPlayed","showMenu":false,"enableAnalytics":true,
             "crashAssistance":false,"keepLauncherOpen":true,"showGameLog":true,
             "enableAdvanced":true,"enableSnapshots":true,"enableReleases":true,
             "enableHistorical":false,"soundOn":false},
           "profiles":{
             "p1":{"name":"Mine","type":"custom","lastVersionId":"1.0-t","javaArgs":"-Xmx1G",
                   "created":")" + kEpoch7 + R"(","lastUsed":"now:7"},
             "p2":{"name":"Latest","type":"latest-release","icon":"Meadow","lastUsed":")" + kEpoch7 + R"("}}})";
}

// One line per account, in remote-id order, and the active one marked.
std::vector<std::string> accountLines(const model::accounts::AccountData& data) {
  // Keyed by remote id so that the order of the lines does not depend on the local ids.
  std::map<std::string, std::string> byRemote;
  for (const auto& [localId, account] : data.accounts) {
    // Fields are remote id, username, profile id and name, token, legacy mark and multi mark, with
    // "-" for a missing profile or token. Unset marks leave their bars standing, so an active
    // account with neither mark ends in "|||active", and an inactive one in "||".
    std::string line = account.remoteId + "|" + account.username + "|" +
                       (account.quillmereProfile ? account.quillmereProfile->id + ":" +
                                                       account.quillmereProfile->name
                                                 : "-") +
                       "|" + account.accessToken.value_or("-") + "|" +
                       (account.legacy ? "legacy" : "") + "|" +
                       (account.hasMultipleProfiles ? "multi" : "") +
                       (data.activeAccountLocalId == localId ? "|active" : "");
    byRemote[account.remoteId] = line;
  }
  std::vector<std::string> lines;
  for (const auto& [remote, line] : byRemote)
    lines.push_back(line);
  return lines;
}

// Adds a public static helper, so that the row checks, which capture no test object, can call it.
class ProfilesStartupTest : public ProfilesTestBase {
 public:
  // The texts of the files launcher_profiles.json was kept aside as.
  static std::vector<std::string> keptAside(const path& work) {
    std::vector<std::string> texts;
    // Matches by prefix alone, since the rest of the name is chosen at run time. The result has
    // one text per file, so comparing it with a one-element vector also proves that nothing was
    // kept aside twice.
    for (const std::string& name : list(work))
      if (name.rfind("launcher_profiles.json.bad-", 0) == 0)
        texts.push_back(readText(work / name));
    return texts;
  }
};

// One start of the manager: the files it finds, the arguments it gets and the checks on what it
// did.
struct StartupRow {
  const char* name;
  // Runs before the managers exist, so what it writes is what the start finds.
  std::function<void(const path& work)> prepare;
  // Put into the settings store before the start. It decides whether .bak copies are left: the
  // rows expect them for "beta" and the empty channel, and none for "release".
  std::string channel = "release";
  // Id of the configuration asked for at the start; nullopt asks for none.
  std::optional<std::string> config;
  // Runs while the managers are still alive, with the log captured since before the start.
  std::function<void(ProfilesStartupTest& test, const path& work, const testsupport::LogCapture& log)> check;
};

// Binary mode keeps the bytes exact for the checks that compare a kept file with its input. The
// stream is a temporary, so the file is flushed and closed when the statement ends, before the
// manager reads it.
void write(const path& file, const std::string& text) {
  std::ofstream(file.string(), std::ios::binary) << text;
}

TEST_F(ProfilesStartupTest, StartUpTable) {
  // JSON does not allow a raw control character inside a string, so the 0x01 byte makes the file
  // unreadable. It sits in an ordinary literal between two raw ones because a raw literal would
  // take the escape as four plain characters.
  const std::string brokenFile = R"({"version":3,"profiles":{"a":{"name":"A")" "\x01" R"("}}})";
  const StartupRow rows[] = {
      {"no file", [](const path&) {}, "release", std::nullopt,
       [](ProfilesStartupTest& t, const path& work, const testsupport::LogCapture&) {
         EXPECT_TRUE(json_test::sameJson(t.normalisedProfilesFile(work), json_test::parsed(defaultsFile())))
             << json_test::canonical(t.normalisedProfilesFile(work));
         EXPECT_TRUE(accounts().accounts.empty());
       }},
      {"only a latest-release profile with another icon",
       [](const path& work) {
         // The profile lacks a name, a lastVersionId and a latest-snapshot neighbour, and its icon
         // is not the standard one.
         write(work / "launcher_profiles.json",
               R"({"version":3,"profiles":{"keep":{"type":"latest-release","icon":"X","lastUsed":"2020-01-01T00:00:00.000Z"}}})");
       },
       "release", std::nullopt,
       [](ProfilesStartupTest& t, const path& work, const testsupport::LogCapture&) {
         const Json::Value file = t.normalisedProfilesFile(work);
         // The corrected icon reaches the file here, where other parts had to be completed too.
         // When the icon is the only difference the file stays as it was, which
         // OnlyAnIconToCorrectLeavesTheFileAlone checks.
         EXPECT_EQ(file["profiles"]["keep"]["icon"].asString(), "Meadow");
         EXPECT_EQ(file["profiles"]["keep"]["lastVersionId"].asString(), "latest-release");
         EXPECT_TRUE(json_test::sameJson(file["profiles"]["random:latest-snapshot"],
                                         json_test::parsed(kDefaultSnapshot)));
         // The existing profile counts as the latest-release one under its own id "keep", so only
         // the snapshot default is added.
         EXPECT_EQ(file["profiles"].size(), 2u);
       }},
      {"version 2",
       [](const path& work) {
         write(work / "launcher_profiles.json",
               std::string(R"({"version":2,"settings":{"soundOn":true},"profiles":{"r":)") + kDefaultRelease +
                   R"(,"s":)" + kDefaultSnapshot + "}}");
       },
       "release", std::nullopt,
       [](ProfilesStartupTest& t, const path& work, const testsupport::LogCapture&) {
         // Version 2 is upgraded in place: the number becomes 3, while the soundOn setting and the
         // ids r and s survive.
         const Json::Value file = t.normalisedProfilesFile(work);
         EXPECT_EQ(file["version"].asInt(), 3);
         EXPECT_TRUE(file["settings"]["soundOn"].asBool());
         // getMemberNames returns the keys sorted, so the expected lists are in alphabetical order
         // and not in file order.
         EXPECT_EQ(file.getMemberNames(), (std::vector<std::string>{"profiles", "settings", "version"}));
         EXPECT_EQ(file["profiles"].getMemberNames(), (std::vector<std::string>{"r", "s"}));
       }},
      {"version 4",
       [](const path& work) { write(work / "launcher_profiles.json", R"({"version":4,"future":1})"); },
       "release", std::nullopt,
       [](ProfilesStartupTest& t, const path& work, const testsupport::LogCapture&) {
         // A version above 3 is not read in part: the start falls back to the full defaults.
         EXPECT_TRUE(json_test::sameJson(t.normalisedProfilesFile(work), json_test::parsed(defaultsFile())));
         // The original is kept byte for byte, including members this version does not know.
         EXPECT_EQ(keptAside(work), std::vector<std::string>{R"({"version":4,"future":1})"});
       }},
      {"a byte that breaks the JSON",
       [brokenFile](const path& work) { write(work / "launcher_profiles.json", brokenFile); },
       "release", std::nullopt,
       [brokenFile](ProfilesStartupTest& t, const path& work, const testsupport::LogCapture&) {
         // An unreadable file takes the same path as one of a newer version: defaults in its
         // place, the original text kept aside.
         EXPECT_TRUE(json_test::sameJson(t.normalisedProfilesFile(work), json_test::parsed(defaultsFile())));
         EXPECT_EQ(keptAside(work), std::vector<std::string>{brokenFile});
       }},
      {"legacy layout", [](const path& work) { write(work / "launcher_profiles.json", kLegacyFile); },
       "beta", std::nullopt,
       [](ProfilesStartupTest& t, const path& work, const testsupport::LogCapture& log) {
         // This row uses the beta channel because the checks below need the .bak file, which a
         // start on "release" does not leave.
         EXPECT_TRUE(json_test::sameJson(t.normalisedProfilesFile(work), json_test::parsed(legacyConverted())))
             << json_test::canonical(t.normalisedProfilesFile(work));
         const auto data = accounts();
         // Four logins give two accounts. k2 and k3 share u2, which is therefore marked multi and
         // keeps k2 as its profile; k4 has no userid and yields nothing. The legacy mark falls on
         // the account whose username has no "@". u1 is active because selectedUser names its
         // login k1.
         EXPECT_EQ(accountLines(data),
                   (std::vector<std::string>{"u1|mail@x|k1:Pl|at-secret-0001|||active",
                                             "u2|oldname|k2:Old|at-secret-0002|legacy|multi"}));
         // The client token moves from the profiles file into the accounts store.
         EXPECT_EQ(data.varnokClientToken.value_or(""), "ct-secret-0001");
         const std::string backup = readText(work / "launcher_profiles.json.bak");
         // The copy still holds usernames, so it must be readable and writable by its owner alone.
         EXPECT_EQ(mode(work / "launcher_profiles.json.bak"), 0600u);
         EXPECT_NE(backup.find("\"mail@x\""), std::string::npos) << "everything else stays";
         // The token of k4 is in this list although its login is dropped: the backup is cleared of
         // tokens whether or not they were taken over.
         for (const char* secret : {"ct-secret-0001", "at-secret-0001", "at-secret-0002", "at-secret-0003"})
           EXPECT_EQ(backup.find(secret), std::string::npos) << secret;
         // The tokens taken over now live in the accounts store, but must not turn up in the log
         // or in a sent event on the way there.
         for (const char* secret : {"ct-secret-0001", "at-secret-0001", "at-secret-0002"}) {
           EXPECT_FALSE(log.contains(secret)) << secret;
           for (const auto& event : events())
             EXPECT_EQ(event.find(secret), std::string::npos) << secret;
         }
         EXPECT_FALSE(log.contains("Missing username in legacy data. Ignoring this login."))
             << "a login without userid is dropped before";
       }},
      {"legacy layout with an accounts file",
       [](const path& work) {
         // The same input as the row before, plus an accounts file.
         write(work / "launcher_profiles.json", kLegacyFile);
         write(work / "launcher_accounts.json", "{}");
       },
       "release", std::nullopt,
       [](ProfilesStartupTest& t, const path& work, const testsupport::LogCapture&) {
         // The mere presence of an accounts file, even an empty object, stops the takeover of
         // logins and of the client token, so old data cannot replace newer accounts.
         EXPECT_TRUE(accounts().accounts.empty());
         EXPECT_FALSE(accounts().varnokClientToken.has_value());
         // The profiles p1 and p2 are still converted; the accounts file affects the logins alone.
         EXPECT_EQ(t.normalisedProfilesFile(work)["profiles"].size(), 2u);
       }},
      {"current layout with logins and an accounts file",
       [](const path& work) {
         // The login has a username and a token, so the accounts file is what keeps the store
         // empty.
         write(work / "launcher_profiles.json",
               R"({"version":3,"clientToken":"ct","authenticationDatabase":{"a1":{"username":"n","accessToken":"t"}}})");
         write(work / "launcher_accounts.json", "{}");
       },
       "release", std::nullopt,
       [](ProfilesStartupTest&, const path&, const testsupport::LogCapture&) { EXPECT_TRUE(accounts().accounts.empty()); }},
      {"current layout with logins",
       [](const path& work) {
         // In this layout authenticationDatabase is keyed by account id, with the profiles nested
         // below, so the userid merge of the oldest layout is not needed. The row uses the empty
         // channel because it also reads the .bak file.
         write(work / "launcher_profiles.json",
               R"({"launcherVersion":{"profilesFormat":2},"clientToken":"ct-secret-0009",
                   "selectedUser":{"account":"a2","profile":"pB"},
                   "authenticationDatabase":{
                     "a1":{"username":"one@x","accessToken":"at-secret-0011","profiles":{"pA":{"displayName":"A"}}},
                     "a2":{"username":"two","accessToken":"at-secret-0012","profiles":{"pA":{"displayName":"A2"},"pB":{"displayName":"B2"}}},
                     "a3":{"accessToken":"at-secret-0013"}}})");
       },
       "", std::nullopt,
       [](ProfilesStartupTest& t, const path& work, const testsupport::LogCapture& log) {
         // a2 has two profiles and takes pB, the one selectedUser names, and not the first. a3 has
         // no username and is missing from the list.
         EXPECT_EQ(accountLines(accounts()),
                   (std::vector<std::string>{"a1|one@x|pA:A|at-secret-0011||",
                                             "a2|two|pB:B2|at-secret-0012|legacy|multi|active"}));
         // Here the warning does appear, because a3 has an account id and gets as far as the
         // username check, unlike k4 in the oldest layout.
         EXPECT_TRUE(log.contains("Missing username in legacy data. Ignoring this login."));
         const Json::Value file = t.normalisedProfilesFile(work);
         EXPECT_FALSE(file.isMember("authenticationDatabase")) << "only its members are written";
         // The rewritten file no longer has the logins, so the backup is where they could remain:
         // tokens must be gone and usernames kept.
         const std::string backup = readText(work / "launcher_profiles.json.bak");
         EXPECT_EQ(backup.find("at-secret-0011"), std::string::npos);
         EXPECT_EQ(backup.find("ct-secret-0009"), std::string::npos);
         EXPECT_NE(backup.find("one@x"), std::string::npos);
       }},
      {"store-edition file with clashes",
       [](const path& work) {
         // r and s already fill both default roles. a and b share version and date, so the outcome
         // of each clash depends on the store-edition side.
         write(work / "launcher_profiles.json",
               std::string(R"({"version":3,"profiles":{"r":)") + kDefaultRelease + R"(,"s":)" + kDefaultSnapshot +
                   R"(,"a":{"name":"A","type":"custom","lastVersionId":"1.18.2","lastUsed":"2020-01-01T00:00:00.000Z"},
                   "b":{"name":"B","type":"custom","lastVersionId":"1.18.2","lastUsed":"2020-01-01T00:00:00.000Z"}}})");
         // Both clashing entries have the same lastUsed and differ in version: 1.19 is above the
         // 1.18.2 of the main file, 1.18 is below it.
         write(work / "launcher_profiles_microsoft_store.json",
               R"({"profiles":{"a":{"name":"SA","type":"custom","lastVersionId":"1.19","lastUsed":"2021-01-01T00:00:00.000Z"},
                   "b":{"name":"SB","type":"custom","lastVersionId":"1.18","lastUsed":"2021-01-01T00:00:00.000Z"},
                   "n":{"name":"new","type":"custom","lastUsed":"2021-01-01T00:00:00.000Z"},
                   "s2":{"name":"store release","type":"latest-release","lastUsed":"2021-01-01T00:00:00.000Z"}}})");
         write(work / "launcher_accounts.json", "{}");
       },
       "release", std::nullopt,
       [](ProfilesStartupTest& t, const path& work, const testsupport::LogCapture& log) {
         const Json::Value profiles = t.normalisedProfilesFile(work)["profiles"];
         // n is new and is added under its own id. s2 is missing because the main file already has
         // its latest-release profile in r.
         EXPECT_EQ(profiles.getMemberNames(),
                   (std::vector<std::string>{"a", "a_copy", "b", "b_copy", "n", "r", "s"}));
         // The newer version gets the plain id: for a that is the store-edition entry, so the main
         // file's own moves to a_copy and is renamed after its new id.
         EXPECT_EQ(profiles["a"]["name"].asString(), "SA");
         EXPECT_EQ(profiles["a_copy"]["name"].asString(), "a_copy");
         EXPECT_EQ(profiles["a_copy"]["lastVersionId"].asString(), "1.18.2");
         // The other way round for b: 1.18.2 beats 1.18, so the existing entry stays and the
         // store-edition one becomes b_copy.
         EXPECT_EQ(profiles["b"]["name"].asString(), "B");
         EXPECT_EQ(profiles["b_copy"]["name"].asString(), "b_copy");
         EXPECT_EQ(profiles["b_copy"]["lastVersionId"].asString(), "1.18");
         // Removed once merged, so the next start does not merge the same profiles again.
         EXPECT_FALSE(exists(work / "launcher_profiles_microsoft_store.json"));
         EXPECT_TRUE(log.contains("Removed "));
       }},
      {"store-edition file that does not load",
       [](const path& work) {
         // profiles is an array where an object is needed, so the file parses as JSON but fails to
         // load.
         write(work / "launcher_profiles_microsoft_store.json", R"({"profiles":[]})");
       },
       "release", std::nullopt,
       [](ProfilesStartupTest&, const path& work, const testsupport::LogCapture& log) {
         // A file that could not be merged stays where it is, so its profiles are not lost.
         EXPECT_TRUE(exists(work / "launcher_profiles_microsoft_store.json"));
         EXPECT_TRUE(log.contains("Unable to load "));
         EXPECT_FALSE(log.contains("Removed "));
       }},
      {"channel release", [](const path& work) { write(work / "launcher_profiles.json", "{\"version\":3}"); },
       "release", std::nullopt,
       [](ProfilesStartupTest&, const path& work, const testsupport::LogCapture& log) {
         EXPECT_FALSE(exists(work / "launcher_profiles.json.bak"));
         EXPECT_TRUE(log.contains("Removed ")) << "also when there was no store-edition file";
       }},
      {"channel empty",
       [](const path& work) {
         write(work / "launcher_profiles.json", "{\"version\":3}");
         write(work / "launcher_profiles_microsoft_store.json", "{\"profiles\":{}}");
       },
       "", std::nullopt,
       [](ProfilesStartupTest&, const path& work, const testsupport::LogCapture&) {
         // Without tokens to clear, the copy equals the input text exactly, even though the start
         // rewrites the main file.
         EXPECT_EQ(readText(work / "launcher_profiles.json.bak"), "{\"version\":3}");
         EXPECT_EQ(mode(work / "launcher_profiles.json.bak"), 0600u);
         // Off the release channel the store-edition file is kept as a copy as well.
         EXPECT_EQ(readText(work / "launcher_profiles_microsoft_store.json.bak"), "{\"profiles\":{}}");
       }},
      {"channel beta", [](const path& work) { write(work / "launcher_profiles.json", "{\"version\":3}"); },
       "beta", std::nullopt,
       [](ProfilesStartupTest&, const path& work, const testsupport::LogCapture&) {
         EXPECT_EQ(readText(work / "launcher_profiles.json.bak"), "{\"version\":3}");
       }},
      {"config naming an unknown id",
       [](const path& work) {
         // Both default roles are filled, so the start has no profile to add and the unknown id is
         // the one thing out of the ordinary.
         write(work / "launcher_profiles.json", std::string(R"({"version":3,"profiles":{"r":)") +
                                                    kDefaultRelease + R"(,"s":)" + kDefaultSnapshot + "}}");
         write(work / "launcher_accounts.json", "{}");
       },
       "release", std::string("nope"),
       [](ProfilesStartupTest& t, const path& work, const testsupport::LogCapture& log) {
         EXPECT_TRUE(log.contains("Unable to find configuration nope"));
         EXPECT_TRUE(reported("Failed to find the configuration"));
         const Json::Value profiles = t.normalisedProfilesFile(work)["profiles"];
         // A failed lookup must not mark another profile as used. A fresh time would read "now:"
         // here after normalisation, so the old date shows that r was left alone.
         EXPECT_EQ(profiles["r"]["lastUsed"].asString(), "1970-01-02T00:00:00.000Z");
       }},
      {"older settings of a version-less file",
       [](const path& work) {
         // Mixes settings from the top level with others from the settings object; all of them
         // belong to the launcher settings store now.
         write(work / "launcher_profiles.json",
               R"({"launcherVersion":{"profilesFormat":2},"customChannels":["beta"],"updateStrategy":"SNAPSHOTS",
                   "settings":{"channel":"beta","locale":"de-AT"}})");
         write(work / "launcher_accounts.json", "{}");
       },
       "release", std::nullopt,
       [](ProfilesStartupTest&, const path&, const testsupport::LogCapture&) {
         model::LauncherSettings::WriteAccess settings;
         EXPECT_EQ(settings.peek().customChannels, std::vector<std::string>{"beta"});
         // startIn had set "release" for this row, so "beta" can only come from the file.
         EXPECT_EQ(settings.peek().channel, "beta");
         EXPECT_EQ(settings.peek().locale, "de-AT");
         EXPECT_TRUE(settings.peek().updateStrategy.has_value());
       }},
  };
  for (const StartupRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Created before startIn so that it catches the messages of the start, and made anew for each
    // row so that one row's messages cannot satisfy the checks of another.
    testsupport::LogCapture log;
    const path work = freshWorkDir(row.name);
    row.prepare(work);
    startIn(work, row.channel, row.config);
    row.check(*this, work, log);
    // Ends the managers before the next row writes its files; the stop inside startIn would come
    // only after that.
    stop();
  }
}

TEST_F(ProfilesStartupTest, OnlyAnIconToCorrectLeavesTheFileAlone) {
  const path work = freshWorkDir("icon");
  // Complete apart from the icon: both default profiles are there with their versions, so nothing
  // else gives the start a reason to save.
  write(work / "launcher_profiles.json",
        std::string(R"({"version":3,"profiles":{"r":{"name":"","type":"latest-release","lastVersionId":"latest-release",
            "icon":"X","lastUsed":"1970-01-02T00:00:00.000Z"},"s":)") + kDefaultSnapshot + "}}");
  write(work / "launcher_accounts.json", "{}");
  struct stat before {};
  ASSERT_EQ(stat((work / "launcher_profiles.json").string().c_str(), &before), 0);
  startIn(work);
  struct stat after {};
  ASSERT_EQ(stat((work / "launcher_profiles.json").string().c_str(), &after), 0);
  // A new inode would reveal a file replaced by renaming, a new time one written in place; the
  // nanoseconds catch a write within the same second.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
  // The icon is still corrected in the store, so the launcher shows it without a write to disk.
  EXPECT_EQ(profiles.peek().profiles.at("r").icon.value_or(""), "Meadow");
}

TEST_F(ProfilesStartupTest, TheLoadNotifiesProfilesThenAccountsThenSettings) {
  const path work = freshWorkDir("order");
  write(work / "launcher_profiles.json", "{\"version\":3}");
  // Declared before the subscriptions whose handlers refer to it, so it is destroyed after them.
  std::vector<std::string> order;
  auto profiles = model::quillmere_java::LauncherProfilesFile::subscribe(
      [&](const auto&) { order.push_back("profiles"); }, false);
  auto accounts = model::accounts::AccountData::subscribe(
      [&](const auto&) { order.push_back("accounts"); }, false);
  auto settings = model::LauncherSettings::subscribe(
      [&](const auto&) { order.push_back("settings"); }, false);
  startIn(work);  // resets the stores first, which they notify too
  // Must stop the test on failure, because end() - 3 is invalid with fewer entries.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
            (std::vector<std::string>{"profiles", "accounts", "settings"}));
}

TEST_F(ProfilesStartupTest, EveryChangeAfterTheStartIsSaved) {
  const path work = freshWorkDir("save");
  startIn(work);
  {
    // The block ends the write access before the file is read back. No save is called, so the new
    // value can only be on disk because the running manager wrote it.
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    profiles.get().settings.soundOn = true;
  }
  EXPECT_TRUE(parse(readText(work / "launcher_profiles.json"))["settings"]["soundOn"].asBool());
}

}  // namespace

/*
 * Checks what a version manager does while it starts: reading the installed versions, fetching the
 * manifest or falling back to its cached copy, and giving each version a status. A row of the main
 * table prepares the service, the disk and the profiles, starts a manager and then looks at the
 * shared version store, the cache file and the journal. Some rows must leave the old cache or the
 * installed files untouched. One row holds the service's answer back to separate what is known
 * before the manifest from what comes after it. Two smaller tests cover the choice of the latest
 * version and the retries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "common/src/hash/SHA1.h"
#include "common/src/reflection/EnumTypeInfo.h"
#include "tests/launcher/core/controller/TestStores.h"
#include "tests/launcher/core/controller/versions/VersionTestBase.h"

namespace {

using controller::quillmere_java::GameVersionManager;
using fakes::FakeMetadataService;
using model::quillmere_java::GameVersionInfo;
using model::quillmere_java::GameVersions;
using varnok::filesystem::path;

// Status and issues in one text: "OutOfDate+needs_download+not_compliant".
std::string stateOf(const GameVersionInfo& record) {
  // A record without issues gives the bare status name, such as "Ready"; issues follow in the
  // order in which the record holds them.
  std::string text(reflection::enumName(record.status));
  for (const auto issue : record.issues)
    text += "+" + std::string(reflection::enumName(issue));
  return text;
}

// The rows of the tables below reach the fixture from their lambdas.
class VersionStartupTest : public VersionTestBase {
 public:
  using PersistenceTestBase::logged;
  using PersistenceTestBase::reported;
  using VersionTestBase::begin;
  using VersionTestBase::service_;
  using VersionTestBase::start;
  using VersionTestBase::versions;

  // A manifest of three versions: 1.0 (the text installed), 1.1 (installed below with
  // another text), 2.0 (offered only), latest release 1.0.
  void offerCatalogue() {
    // A row that also needs a cache must call this before writeCache(), which is given the
    // manifest text as it stands then.
    service_->put({.id = "1.0", .text = versionText("1.0")});
    // The entry and the text carry the same release time, so the installed 1.1 differs from the
    // offered one by its extra member alone.
    service_->put({.id = "1.1", .releaseTime = "2021-02-01T00:00:00Z", .text = versionText("1.1", "release", "2021-02-01T00:00:00Z")});
    service_->put({.id = "2.0", .type = "snapshot", .text = versionText("2.0", "snapshot")});
    service_->setLatest("release", "1.0");
  }
  void installCatalogue(const path& work) {
    install(work, "1.0", versionText("1.0"));
    install(work, "1.1", versionText("1.1", "release", "2021-02-01T00:00:00Z", R"(,"old":1)"));
  }
  // What a row asked the manager while its manifest was held back.
  std::future<controller::MethodResult<GameVersionInfo>> askedWhileHeld;

  // How many manifest downloads have ended so far, well or not, as the log tells.
  std::size_t fetchesEnded() const {
    // The searched words stand in the failure line, "Failed to get available versions manifest
    // from ", as well. The count runs over the whole captured log, earlier rows included, so only
    // a difference between two counts means something.
    const auto lines = records();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("available versions manifest from ") != std::string::npos;
    }));
  }
  std::size_t versionFileRequests() const {
    std::size_t count = 0;
    // Version files live under this prefix, so the requests for the manifest are not counted.
    for (const auto& request : service_->journal())
      count += request.path.rfind("/v1/packages/", 0) == 0 ? 1 : 0;
    return count;
  }
};

// One start: prepare runs before the manager exists, check after its initial load has ended. Both
// get the fixture as an argument because the table's lambdas capture nothing from it.
struct Startup {
  const char* name;
  bool online;
  std::function<void(VersionStartupTest&, const path&)> prepare;
  std::function<void(VersionStartupTest&, const path&, const GameVersions&)> check;
  // Set: the service holds its answers back until this has run, once the construction has
  // returned.
  std::function<void(VersionStartupTest&, GameVersionManager&, const GameVersions&)>
      whileManifestHeld = {};
};

// Starts the row's manager; a row that holds the manifest back sees the construction return
// before the service answers, and checks once the request has come, after the local versions
// were read.
std::shared_ptr<GameVersionManager> startRow(VersionStartupTest& t, const Startup& row,
                                             const path& work) {
  if (!row.whileManifestHeld)
    return t.start(work, row.online);
  // The hold has to be in place before the construction begins, or the answer could come first.
  t.service_->http().holdResponses(true);
  // Taken before the construction, so that a fetch ending during it would show as a difference.
  const std::size_t ended = t.fetchesEnded();
  // The construction runs on its own thread so that the wait for it can have a limit. Here begin()
  // is used and the initial load is awaited separately below.
  auto constructed = std::async(std::launch::async, [&] { return t.begin(work, row.online); });
  // A generous bound, so that a construction that waits for the answer fails the row rather
  // than hanging it.
  const bool returned = constructed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the construction waited for the manifest";
  // Once the request has come, the local versions have been read, so the row's look at the store
  // doesn't race with that reading.
  EXPECT_TRUE(t.service_->http().waitForRequests(1, std::chrono::seconds(30)));
  std::shared_ptr<GameVersionManager> manager;
  // Calling get() on a construction that has not returned would block here while the answer is
  // still held back.
  if (returned) {
    EXPECT_EQ(t.fetchesEnded(), ended) << "the construction waited for the manifest";
    manager = constructed.get();
    row.whileManifestHeld(t, *manager, VersionStartupTest::versions());
  }
  // The answer must be released before the two waits below, since both may depend on it.
  t.service_->http().holdResponses(false);
  // Collects a construction that was too slow above: the row has already failed, but the table can
  // go on.
  if (!manager)
    manager = constructed.get();
  manager->waitForInitialLoad();
  return manager;
}

TEST_F(VersionStartupTest, StartUpTable) {
  const Startup rows[] = {
      {"refused, no cache", false,
       [](VersionStartupTest& t, const path& work) { t.installCatalogue(work); },
       [](VersionStartupTest& t, const path& work, const GameVersions& v) {
         // With neither a manifest nor a cache there is nothing to compare with, so both versions
         // are only local, even 1.1 with its different text.
         EXPECT_EQ(stateOf(record(v, "1.0")), "LocalOnly");
         EXPECT_EQ(stateOf(record(v, "1.1")), "LocalOnly");
         EXPECT_TRUE(t.logged("Failed to get available versions manifest from "));
         EXPECT_TRUE(reported("Failed to get available versions manifest"));
         // A failed fetch must not leave a cache file that the next start would take for a
         // manifest.
         EXPECT_FALSE(exists(cacheFile(work)));
       }},
      {"refused, cache present", false,
       [](VersionStartupTest& t, const path& work) {
         t.offerCatalogue();
         t.installCatalogue(work);
         writeCache(work, t.service_->manifestText());
         // The profile is what gives 2.0 a record in this row, as it is not installed.
         addProfile("p", "2.0");
       },
       [](VersionStartupTest& t, const path&, const GameVersions& v) {
         EXPECT_EQ(stateOf(record(v, "1.0")), "Ready");
         // The cached manifest is enough to find 1.1 out of date, but offline nothing is fetched,
         // so the issue stays on the record.
         EXPECT_EQ(stateOf(record(v, "1.1")), "OutOfDate+needs_download");
         EXPECT_EQ(stateOf(record(v, "2.0")), "Unavailable") << "named by a profile";
         EXPECT_EQ(v.versions.size(), 3u) << "manifest-only versions are not listed";
         EXPECT_EQ(t.versionFileRequests(), 0u);
       }},
      {"online", true,
       [](VersionStartupTest& t, const path& work) {
         t.offerCatalogue();
         t.service_->put({.id = "3.0", .text = versionText("3.0")});
         t.installCatalogue(work);
         install(work, "m1", versionText("m1", "modpack"));
       },
       [](VersionStartupTest& t, const path& work, const GameVersions& v) {
         EXPECT_EQ(stateOf(record(v, "1.0")), "Ready");
         EXPECT_EQ(stateOf(record(v, "1.1")), "Ready") << "fetched again";
         EXPECT_EQ(stateOf(record(v, "2.0")), "Unavailable");
         EXPECT_EQ(stateOf(record(v, "3.0")), "Unavailable");
         // The modded issue needs a manifest that does not list the version. Without any manifest,
         // as in the first row, an unknown version is plain LocalOnly.
         EXPECT_EQ(stateOf(record(v, "m1")), "LocalOnly+modded");
         // Two sources are joined: the release named by the manifest, and the modpack type, which
         // only the installed m1 has.
         EXPECT_EQ(v.latest, (std::map<std::string, std::string>{{"release", "1.0"}, {"modpack", "m1"}}));
         EXPECT_EQ(readText(cacheFile(work)), t.service_->manifestText());
         EXPECT_EQ(readText(work / "versions" / "1.1" / "1.1.json"),
                   versionText("1.1", "release", "2021-02-01T00:00:00Z"));
         // Only 1.1 is downloaded: 1.0 already matches, and 2.0 and 3.0 are listed without their
         // files being fetched.
         EXPECT_EQ(t.versionFileRequests(), 1u);
       }},
      {"the manifest held back: the local versions first, the offered ones once it arrives",
       true,
       [](VersionStartupTest& t, const path& work) {
         t.offerCatalogue();
         t.installCatalogue(work);
       },
       [](VersionStartupTest& t, const path& work, const GameVersions& v) {
         EXPECT_EQ(stateOf(record(v, "1.1")), "Ready") << "fetched again";
         EXPECT_EQ(readText(cacheFile(work)), t.service_->manifestText());
         // Collected inside the check because the request uses the manager by reference, and the
         // manager lives only until the end of the row.
         const auto asked = t.askedWhileHeld.get();
         ASSERT_TRUE(asked.ok()) << "answered as after the manifest";
         EXPECT_EQ(stateOf(*asked.value), "Ready");
       },
       [](VersionStartupTest& t, GameVersionManager& manager, const GameVersions& v) {
         EXPECT_EQ(stateOf(record(v, "1.0")), "LocalOnly");
         EXPECT_EQ(stateOf(record(v, "1.1")), "LocalOnly");
         // 2.0 is known from the manifest alone, so it can't be listed before the answer arrives.
         EXPECT_EQ(v.versions.count("2.0"), 0u);
         // The request needs what the held manifest will tell, and the hold ends only after this
         // function returns. A direct call would therefore wait for itself, so it runs on another
         // thread.
         t.askedWhileHeld = std::async(std::launch::async,
                                       [&manager] { return manager.requestVersionDetails("2.0"); });
       }},
      {"unknown id, entry without complianceLevel, id unlike its directory", true,
       [](VersionStartupTest& t, const path& work) {
         t.service_->put({.id = "nc", .text = versionText("nc"), .complianceLevel = std::nullopt});
         // A level of 0 and an entry without any level must end in the same not_compliant issue.
         t.service_->put({.id = "low", .text = versionText("low"), .complianceLevel = 0});
         install(work, "nc", versionText("nc"));
         install(work, "low", versionText("low"));
         install(work, "local", versionText("local"));
         // The directory and the id inside the file differ on purpose: the record goes by the id,
         // "named", and none appears for "folder".
         install(work, "folder", versionText("named"));
       },
       [](VersionStartupTest&, const path&, const GameVersions& v) {
         EXPECT_EQ(stateOf(record(v, "nc")), "Ready+not_compliant");
         EXPECT_EQ(stateOf(record(v, "low")), "Ready+not_compliant");
         EXPECT_EQ(stateOf(record(v, "local")), "LocalOnly+modded");
         EXPECT_EQ(stateOf(record(v, "named")), "LocalOnly+modded");
         EXPECT_EQ(v.versions.count("folder"), 0u);
       }},
      {"manifest whose versions is no array", true,
       [](VersionStartupTest& t, const path& work) {
         t.offerCatalogue();
         t.installCatalogue(work);
         writeCache(work, t.service_->manifestText());
         // Set after the cache was written, so the disk holds a good manifest while the service
         // sends one that can't be used.
         t.service_->setManifestText(R"({"latest":{},"versions":{"a":1}})");
       },
       [](VersionStartupTest& t, const path& work, const GameVersions& v) {
         EXPECT_TRUE(reported("Remote versions manifest could not be parsed!"));
         EXPECT_EQ(readText(cacheFile(work)).find("\"versions\" : {"), std::string::npos);
         EXPECT_EQ(stateOf(record(v, "1.1")), "OutOfDate+needs_download") << "the cache counts";
         // The two installed versions only: 2.0 is in the cached manifest, but nothing here names
         // it.
         EXPECT_EQ(v.versions.size(), 2u);
         // 1.1 is out of date by the cache, yet it is not refreshed when the fetched manifest was
         // rejected.
         EXPECT_EQ(t.versionFileRequests(), 0u);
       }},
      {"manifest with an unsafe id", true,
       [](VersionStartupTest& t, const path& work) {
         t.installCatalogue(work);
         // One unsafe id rejects the whole manifest: it is not cached, and the installed versions
         // are treated as if none had come.
         t.service_->setManifestText(
             R"({"latest":{},"versions":[{"id":"../../x","type":"release","url":"u","time":"t","releaseTime":"t"}]})");
       },
       [](VersionStartupTest& t, const path& work, const GameVersions& v) {
         EXPECT_TRUE(t.logged(".versions[0].id: Not a plain path component"));
         EXPECT_FALSE(exists(cacheFile(work)));
         EXPECT_EQ(stateOf(record(v, "1.0")), "LocalOnly");
       }},
      {"an unsafe latest entry", true,
       [](VersionStartupTest& t, const path&) {
         // The names under latest are held to the same rule as the ids in the list, even when that
         // list is empty.
         t.service_->setManifestText(R"({"latest":{"release":".."},"versions":[]})");
       },
       [](VersionStartupTest& t, const path& work, const GameVersions& v) {
         EXPECT_TRUE(t.logged(".latest[release]: Not a plain path component"));
         EXPECT_FALSE(exists(cacheFile(work)));
         EXPECT_TRUE(v.latest.empty());
       }},
      {"no versions directory", true, [](VersionStartupTest&, const path&) {},
       [](VersionStartupTest& t, const path& work, const GameVersions&) {
         // Log lines show the home directory by its alias.
         EXPECT_TRUE(t.logged("Can't read directory "));
         EXPECT_TRUE(t.logged("/versions: No such file or directory"));
         EXPECT_TRUE(reported("Cant read directory"));
         // The missing directory does not stop the start, and the manifest is still asked for
         // exactly once.
         EXPECT_EQ(t.service_->requestsFor(FakeMetadataService::kManifestPath), 1u);
         EXPECT_TRUE(exists(cacheFile(work))) << "the start went on";
       }},
      {"a profile names versions", false,
       [](VersionStartupTest&, const path&) {
         addProfile("a", "1.9");
         addProfile("b", "latest-release");
         addProfile("c", "../x");
       },
       [](VersionStartupTest&, const path&, const GameVersions& v) {
         // Of the three names only 1.9 gets a record: "latest-release" is an alias with nothing to
         // stand for here, and "../x" is not a plain path component.
         EXPECT_EQ(v.versions.size(), 1u);
         EXPECT_EQ(stateOf(record(v, "1.9")), "LocalOnly");
       }},
  };
  for (const Startup& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row gets a new service and an empty profile store. A profile left from an earlier row
    // would add a record and upset the counts of versions.
    service_ = std::make_unique<FakeMetadataService>();
    resetStore<model::quillmere_java::LauncherProfilesFile>();
    const path work = freshWorkDir(row.name);
    row.prepare(*this, work);
    auto manager = startRow(*this, row, work);
    row.check(*this, work, versions());
  }
}

// An empty latestRelease leaves the winner open, and only the existence of one latest version is
// checked.
struct LatestRow {
  const char* name;
  std::vector<std::pair<std::string, std::string>> installed;  // directory, text
  std::string latestRelease;
};

// Rows whose outcome does not depend on the order of the directory listing.
TEST_F(VersionStartupTest, InstalledLatestRule) {
  // In the first row 03:00 at +02:00 is 01:00 UTC, one hour after the 00:00 of a, so b wins. In
  // the last row the winner depends on which directory is read first, so none is named.
  const LatestRow rows[] = {
      {"the newer release time wins, offsets read",
       {{"a", versionText("a", "release", "2021-06-01T00:00:00Z")},
        {"b", versionText("b", "release", "2021-06-01T03:00:00+02:00")}},
       "b"},
      {"an inheriting version alone is latest",
       {{"child", versionText("child", "release", "2030-01-01T00:00:00Z", R"(,"inheritsFrom":"a")")}},
       "child"},
      {"a time that does not parse never replaces",
       {{"a", versionText("a", "release", "2021-01-01T00:00:00Z")},
        {"b", versionText("b", "release", "next year")}},
       ""},
  };
  for (const LatestRow& row : rows) {
    SCOPED_TRACE(row.name);
    const path work = freshWorkDir(row.name);
    for (const auto& [directory, text] : row.installed)
      install(work, directory, text);
    // The start is offline, so the latest version can come from the installed files alone.
    auto manager = start(work, false);
    const GameVersions v = versions();
    if (!row.latestRelease.empty())
      EXPECT_EQ(v.latest.at("release"), row.latestRelease);
    else
      EXPECT_EQ(v.latest.size(), 1u);
  }
}

// The number of failing answers, and whether the manifest still arrives within the attempts made.
struct Transfer {
  const char* name;
  int failures;
  bool fetched;
};

// One request and three retries make four attempts. After three failures the fourth succeeds;
// after four there is no fifth, so both rows end with four requests and differ only in the cache
// file.
TEST_F(VersionStartupTest, ManifestRequestRetriesThreeTimes) {
  const Transfer rows[] = {{"three failures, then the manifest", 3, true},
                           {"four failures", 4, false}};
  for (const Transfer& row : rows) {
    SCOPED_TRACE(row.name);
    service_ = std::make_unique<FakeMetadataService>();
    service_->setLatest("release", "1.0");
    service_->failNext(FakeMetadataService::kManifestPath, row.failures, 503);
    const path work = freshWorkDir(row.name);
    auto manager = start(work, true);
    const auto journal = service_->journal();
    ASSERT_EQ(journal.size(), 4u);
    for (const auto& request : journal) {
      EXPECT_EQ(request.path, FakeMetadataService::kManifestPath);
      EXPECT_EQ(request.query.rfind("_t=", 0), 0u) << request.query;
      // The time in the query changes with each run, so only its length is compared: 3 characters
      // for "_t=" and 20 for the time, 23 in all.
      EXPECT_EQ(request.query.size(), std::string("_t=2026-01-01T00:00:00Z").size());
      EXPECT_EQ(request.header("Charset"), "utf-8");
      EXPECT_EQ(request.header("Content-Type"), "text/plain");
    }
    // The cache file exists exactly when a manifest arrived.
    EXPECT_EQ(exists(cacheFile(work)), row.fetched);
  }
}

}  // namespace

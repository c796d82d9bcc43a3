/*
 * Checks what a request for one version's details answers, when it has to download the version
 * file and what a failed download leaves behind. Each test sets up the fake metadata service and
 * the files on disk first, because the manager compares the two while it starts. The request is
 * then judged by its result, by the version's record in the shared store and by the service's
 * journal of requests. The last two tests hold the service's responses back to look at what
 * happens during a download.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/src/hash/SHA1.h"
#include "tests/launcher/core/controller/versions/VersionTestBase.h"

namespace {

using controller::MethodErrorCodes;
using fakes::FakeMetadataService;
using model::quillmere_java::GameVersionStatus;
using varnok::filesystem::path;

class VersionDetailsTest : public VersionTestBase {
 protected:
  // Version 1.1 installed, a newer one offered by the cached manifest; the start stays offline,
  // so that the next request for 1.1 is its download (the fifth request to the service).
  std::shared_ptr<controller::quillmere_java::GameVersionManager> startWithAnOutOfDateVersion() {
    const path work = freshWorkDir("w");
    // The extra member changes the text and with it the SHA-1, so the installed 1.1 no longer
    // matches the one in the manifest and counts as out of date.
    install(work, "1.1", versionText("1.1", "release", "2021-01-01T00:00:00Z", R"(,"old":1)"));
    service_->put({.id = "1.1", .text = versionText("1.1")});
    // Four failures use up the manifest request and its three retries, 1 + 3 = 4. The start then
    // falls back to the cached manifest and does not refresh 1.1 itself.
    service_->failNext(FakeMetadataService::kManifestPath, 4);
    writeCache(work, service_->manifestText());
    return start(work, true);
  }
  std::size_t downloadsOf(const std::string& id) const {
    std::size_t count = 0;
    // The leading slash is part of the match, so a path ending in /11.1.json does not count as a
    // download of 1.1.
    for (const auto& request : service_->journal())
      count += request.path.ends_with("/" + id + ".json") ? 1 : 0;
    return count;
  }
};

TEST_F(VersionDetailsTest, LatestAliasAndAnswersWithoutRequests) {
  const path work = freshWorkDir("w");
  service_->put({.id = "1.0", .text = versionText("1.0")});
  service_->setLatest("release", "1.0");
  install(work, "1.0", versionText("1.0"));
  install(work, "mine", versionText("mine"));
  auto manager = start(work, true);
  // The start has made requests of its own, so the check below compares with this count rather
  // than with zero.
  const std::size_t before = service_->journal().size();

  const auto latest = manager->requestVersionDetails("latest-release");
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(latest.value->id, "1.0");
  EXPECT_EQ(latest.value->status, GameVersionStatus::Ready);
  const auto local = manager->requestVersionDetails("mine");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local.value->status, GameVersionStatus::LocalOnly);
  EXPECT_EQ(service_->journal().size(), before) << "Ready and LocalOnly need no request";

  // No latest snapshot is known here, so the alias has nothing to stand for and the request fails
  // before any version is looked up.
  const auto noType = manager->requestVersionDetails("latest-snapshot");
  ASSERT_FALSE(noType.ok());
  EXPECT_EQ(noType.error->errorCode, MethodErrorCodes::NO_SUCH_VERSION);
  EXPECT_EQ(noType.error->errorMessage, "No such version");
}

TEST_F(VersionDetailsTest, OfflineWithACachedManifestTheDownloadFails) {
  const path work = freshWorkDir("w");
  service_->put({.id = "2.0", .text = versionText("2.0")});
  // The cache has to be written before the service is replaced: it takes its addresses from the
  // old one.
  writeCache(work, service_->manifestText());
  service_ = std::make_unique<FakeMetadataService>();  // the cache's addresses lead nowhere now
  // With only a cached manifest, a version that is merely offered gets no record; the profile
  // naming 2.0 provides one.
  addProfile("p", "2.0");
  auto manager = start(work, false);
  ASSERT_EQ(record(versions(), "2.0").status, GameVersionStatus::Unavailable);
  const auto details = manager->requestVersionDetails("2.0");
  ASSERT_FALSE(details.ok());
  EXPECT_EQ(details.error->errorCode, MethodErrorCodes::MANIFEST_MISSING);
  EXPECT_EQ(details.error->errorMessage, "Failed to get game version manifest");
  EXPECT_TRUE(reported("Failed to get game version manifest"));
  // The failed download leaves the record as it was, so the version can be asked for again.
  EXPECT_EQ(record(versions(), "2.0").status, GameVersionStatus::Unavailable);
}

// The alias resolves to ghost and ghost has a record, but no manifest entry says where its file
// is. That is a different error from an alias or id that is not known at all.
TEST_F(VersionDetailsTest, VersionWithoutManifestEntry) {
  const path work = freshWorkDir("w");
  service_->setLatest("release", "ghost");  // named as latest, offered nowhere
  auto manager = start(work, true);
  ASSERT_EQ(record(versions(), "ghost").status, GameVersionStatus::Unavailable);
  const auto details = manager->requestVersionDetails("latest-release");
  ASSERT_FALSE(details.ok());
  EXPECT_EQ(details.error->errorCode, MethodErrorCodes::VERSION_INFO_MISSING);
  EXPECT_EQ(details.error->errorMessage, "Version information missing");
}

// The served text is what the service sends in place of the one that its manifest describes.
struct InvalidRow {
  const char* name;
  std::string served;
};

// The first row fails because mainClass is a number. The second is a proper version file and fails
// only by its SHA-1, so both the content and the hash have to be checked before anything is
// stored.
TEST_F(VersionDetailsTest, InvalidDownloadsChangeNothing) {
  const InvalidRow rows[] = {
      {"not a version file", R"({"id":"1.1","mainClass":7})"},
      {"another text than the manifest vouches for", versionText("1.1", "release", "2021-01-01T00:00:00Z", R"(,"jar":"evil")")},
  };
  for (const InvalidRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new service starts with an empty journal, so the download count at the end of the row
    // covers this row alone.
    service_ = std::make_unique<FakeMetadataService>();
    const path work = freshWorkDir(row.name);
    const std::string installed = versionText("1.1", "release", "2021-01-01T00:00:00Z", R"(,"old":1)");
    install(work, "1.1", installed);
    service_->put({.id = "1.1", .text = versionText("1.1")});
    // The manifest goes on describing the text given to put(), and only the download differs from
    // it.
    service_->serveOtherText("1.1", row.served);
    auto manager = start(work, true);  // the refresh tries once and fails
    EXPECT_TRUE(reported("Downloaded invalid manifest"));
    const auto details = manager->requestVersionDetails("1.1");
    ASSERT_FALSE(details.ok());
    EXPECT_EQ(details.error->errorCode, MethodErrorCodes::MANIFEST_INVALID);
    EXPECT_EQ(details.error->errorMessage, "Downloaded invalid manifest");
    EXPECT_EQ(record(versions(), "1.1").status, GameVersionStatus::OutOfDate);
    // The record still carries the hash of the installed text: neither the record nor the file
    // below may take anything from the rejected download.
    EXPECT_EQ(record(versions(), "1.1").manifestHash, varnok::hash::sha1OfString(installed));
    EXPECT_EQ(readText(work / "versions" / "1.1" / "1.1.json"), installed);
    // One download by the refresh at start and one by the request, 1 + 1 = 2: a rejected text is
    // not fetched again by itself.
    EXPECT_EQ(downloadsOf("1.1"), 2u);
  }
  // The log names the hash of the text that was received, here that of the second row.
  EXPECT_TRUE(logged("has SHA-1 " + varnok::hash::sha1OfString(rows[1].served)));
}

// The file keeps the name under which it was asked for, asked/asked.json, while the record goes by
// the id inside the text, given. Anyone looking for one through the other has to allow for the two
// names.
TEST_F(VersionDetailsTest, DownloadWithAnotherIdIsStoredUnderItsOwn) {
  const path work = freshWorkDir("w");
  // The entry's address carries the SHA-1; the entry itself gives none.
  service_->put({.id = "asked", .text = versionText("given"), .listSha1 = false});
  addProfile("p", "asked");
  auto manager = start(work, true);
  const auto details = manager->requestVersionDetails("asked");
  ASSERT_TRUE(details.ok()) << details.error->errorMessage;
  EXPECT_EQ(details.value->id, "given");
  EXPECT_TRUE(details.value->hasManifest);
  EXPECT_EQ(record(versions(), "given").mainClass, "Main");
  EXPECT_EQ(readText(work / "versions" / "asked" / "asked.json"), versionText("given"));
}

// The second call may arrive during the download or after it. In the first case it must share the
// running download, in the second it finds the version ready, so the count is one either way.
TEST_F(VersionDetailsTest, ConcurrentRequestsForOneVersionDownloadItOnce) {
  auto manager = startWithAnOutOfDateVersion();
  ASSERT_EQ(record(versions(), "1.1").status, GameVersionStatus::OutOfDate);
  // Responses are held only after the start, whose own requests need their answers.
  service_->http().holdResponses(true);
  auto first = std::async(std::launch::async, [&] { return manager->requestVersionDetails("1.1"); });
  auto second = std::async(std::launch::async, [&] { return manager->requestVersionDetails("1.1"); });
  // Four requests were spent on the manifest at start, so the fifth is the download of 1.1.
  ASSERT_TRUE(service_->http().waitForRequests(5, std::chrono::seconds(20)));
  // The responses have to be let go before get(), since the calls can't finish without them.
  service_->http().holdResponses(false);
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  EXPECT_EQ(downloadsOf("1.1"), 1u);
  EXPECT_EQ(record(versions(), "1.1").status, GameVersionStatus::Ready);
}

TEST_F(VersionDetailsTest, WhileAVersionFileDownloadsTheVersionsCanBeRead) {
  auto manager = startWithAnOutOfDateVersion();
  service_->http().holdResponses(true);
  auto details = std::async(std::launch::async, [&] { return manager->requestVersionDetails("1.1"); });
  ASSERT_TRUE(service_->http().waitForRequests(5, std::chrono::seconds(20)));
  // The page reads the versions on the UI thread: the held download must not keep it waiting.
  // The bound only keeps a wrong build from hanging.
  auto read = std::async(std::launch::async, [] { return versions(); });
  const bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "reading the versions waited for the download";
  // Without an answer, get() would wait for a read that may itself be waiting for the held
  // download.
  if (answered) {
    // The old status stays visible until the new file has arrived in full.
    EXPECT_EQ(record(read.get(), "1.1").status, GameVersionStatus::OutOfDate);
  }
  service_->http().holdResponses(false);
  ASSERT_TRUE(details.get().ok());
  EXPECT_EQ(record(versions(), "1.1").status, GameVersionStatus::Ready);
}

}  // namespace

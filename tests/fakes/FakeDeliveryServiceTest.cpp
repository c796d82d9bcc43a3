/*
 * Drives the delivery fake through real HTTP requests and compares the answers and the journal
 * with what was published. The get() helper opens a client for the chosen host, so the tests see
 * status, body and cut connections as a client would. The first tests cover ranges, faults, side
 * files and manifest locations on small documents. The last one builds a release from a file tree,
 * downloads what its manifest lists and feeds the texts to the manifest parsers.
 */
#include "tests/fakes/FakeDeliveryService.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/Manifests.h"
#include "tests/fakes/ReleaseBuilder.h"
#include "tests/support/environment/TemporaryHome.h"

namespace fakes {
namespace {

using Host = FakeDeliveryService::Host;

// The result is false when no complete answer came back, so it must be tested before it is
// dereferenced wherever a transfer may fail.
httplib::Result get(const FakeDeliveryService& service, Host host, const std::string& path,
                    const std::string& range = {}) {
  const std::string authority = service.authority(host);
  const auto colon = authority.rfind(':');
  httplib::Client client(authority.substr(0, colon), std::stoi(authority.substr(colon + 1)));
  httplib::Headers headers;
  if (!range.empty())
    headers.emplace("Range", range);
  return client.Get(path.c_str(), headers);
}

Json::Value parsed(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  // A parse error is recorded with the offending text but does not stop the test, so later checks
  // on the returned value may fail as well.
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr)) << text;
  return value;
}

TEST(FakeDeliveryServiceTest, ServesContentOnBothHostsWithRanges) {
  FakeDeliveryService service;
  const std::string path = service.addContent("0123456789");
  EXPECT_EQ(path, "/c/" + varnok::hash::sha1OfString("0123456789"));
  EXPECT_EQ(service.authority(Host::Second).rfind("127.0.0.2:", 0), 0u);

  struct Case {
    Host host;
    std::string range;
    int status;
    std::string body;
  };
  // The document has bytes 0 to 9. Start 4 leaves six bytes, start 10 lies just past the end, and
  // start 0 covers the whole document and so stays a 200. The requests run one after another, so
  // the index of a case is also its index in the journal.
  const Case cases[] = {
      {Host::First, "", 200, "0123456789"},
      {Host::Second, "", 200, "0123456789"},
      {Host::First, "bytes=4-", 206, "456789"},
      {Host::First, "bytes=10-", 416, ""},
      {Host::First, "bytes=0-", 200, "0123456789"},
  };
  for (const Case& c : cases) {
    const auto result = get(service, c.host, path, c.range);
    ASSERT_TRUE(result) << c.range;
    EXPECT_EQ(result->status, c.status) << c.range;
    EXPECT_EQ(result->body, c.body) << c.range;
  }
  const auto journal = service.journal();
  ASSERT_EQ(journal.size(), std::size(cases));
  EXPECT_EQ(journal[1].host, service.authority(Host::Second));
  EXPECT_EQ(journal[2].range, "bytes=4-");
  // Only the part after the offset counts as sent: 10 - 4 = 6 bytes, against 10 for the request
  // without a range.
  EXPECT_EQ(journal[2].bytesSent, 6u);
  EXPECT_EQ(journal[0].bytesSent, 10u);
}

TEST(FakeDeliveryServiceTest, FaultsApplyPerHostAndPathForTheirCount) {
  FakeDeliveryService service;
  const std::string path = service.addContent(std::string(100000, 'x'));
  DeliveryFault fail;
  fail.status = 503;
  // The expected sequence is 503 on the first host, 200 on the second, then 503 and 200 on the
  // first. The request to the second host must not use up one of the two failures.
  fail.times = 2;
  service.setFault(Host::First, path, fail);
  EXPECT_EQ(get(service, Host::First, path)->status, 503);
  EXPECT_EQ(get(service, Host::Second, path)->status, 200);  // the other host is not affected
  EXPECT_EQ(get(service, Host::First, path)->status, 503);
  EXPECT_EQ(get(service, Host::First, path)->status, 200);

  DeliveryFault wrong;
  wrong.wrongBytes = true;
  // This fault has no count, so it stays active on the second host; the faults set below concern
  // only the first.
  service.setFault(Host::Second, path, wrong);
  const auto spoiled = get(service, Host::Second, path);
  ASSERT_TRUE(spoiled);
  // The right length with the wrong content shows that a client needs the digest, not the size, to
  // notice this fault.
  EXPECT_EQ(spoiled->body.size(), 100000u);
  EXPECT_NE(spoiled->body, std::string(100000, 'x'));

  DeliveryFault ignore;
  ignore.ignoreRange = true;
  // This replaces the spent 503 fault on the same host and path, and its use count starts afresh.
  service.setFault(Host::First, path, ignore);
  const auto whole = get(service, Host::First, path, "bytes=10-");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body.size(), 100000u);

  DeliveryFault cut;
  cut.cutAfterBytes = 5000;
  service.setFault(Host::First, path, cut);
  const auto shortened = get(service, Host::First, path);
  // The client may report a cut transfer as an error or as a short body, so the check rules out
  // only a complete 200.
  EXPECT_FALSE(shortened && shortened->status == 200 && shortened->body.size() == 100000u);
  ASSERT_FALSE(service.journal().empty());
  // bytesSent is filled in when the server closes the transfer, which can be after the client has
  // returned. The loop waits up to 100 times 10 ms, about one second, for it to leave zero.
  for (int i = 0; i < 100 && service.journal().back().bytesSent == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(service.journal().back().bytesSent, 5000u);
  EXPECT_EQ(get(service, Host::First, "/c/unknown")->status, 404);
}

TEST(FakeDeliveryServiceTest, Sha1SideFilesComeInEachVariant) {
  FakeDeliveryService service;
  service.publish("/lib/a.jar", "jar bytes");
  const std::string digest = varnok::hash::sha1OfString("jar bytes");
  std::string upper = digest;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The expected texts are built here from the digest, independently of the fake. A SHA-1 digest
  // has 40 hex digits, so the short form keeps 39.
  const std::pair<Sha1SideFile, std::string> cases[] = {
      {Sha1SideFile::Correct, digest},
      {Sha1SideFile::UpperCaseWithBlanks, "  " + upper + " \n"},
      {Sha1SideFile::ShortByOne, digest.substr(0, 39)},
  };
  for (const auto& [variant, text] : cases) {
    service.setSha1SideFile("/lib/a.jar", variant);
    const auto result = get(service, Host::First, "/lib/a.jar.sha1");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, text);
  }
  // The loop has left a side file in place, so the 404 proves that Missing removes it rather than
  // merely not creating one.
  service.setSha1SideFile("/lib/a.jar", Sha1SideFile::Missing);
  EXPECT_EQ(get(service, Host::First, "/lib/a.jar.sha1")->status, 404);
}

TEST(FakeDeliveryServiceTest, ProductManifestLivesAtItsHashedLocation) {
  // The location of the release channel of the plain product key, as clients compute it.
  EXPECT_EQ(FakeDeliveryService::productManifestPath("torvanel", "windows-x64", "release"),
            "/v1/products/torvanel/1efa8fe4261601a2867c6f90add318da9017a3e4/windows-x64.json");
}

TEST(FakeDeliveryServiceTest, ReleaseBuilderPublishesTheTreeWithDigestsAndFlags) {
  testsupport::TemporaryHome home;
  const std::filesystem::path tree = home.root() / "tree";
  // The tree holds five entries below its root: bin, bin/game, empty, data.pak and run. The empty
  // directory checks that directories are listed even when no file lies in them.
  std::filesystem::create_directories(tree / "bin");
  std::filesystem::create_directories(tree / "empty");
  // The temporary stream closes at the end of the statement, so the script is on disk before its
  // permissions are set and the builder reads it.
  std::ofstream(tree / "bin" / "game") << "#!/bin/sh\necho game\n";
  std::filesystem::permissions(tree / "bin" / "game", std::filesystem::perms::owner_all);
  const std::string data(300000, 'd');  // compresses well
  std::ofstream(tree / "data.pak", std::ios::binary) << data;
  std::filesystem::create_symlink("bin/game", tree / "run");

  FakeDeliveryService service;
  ReleaseBuilder::Options options;
  options.versionName = "2.1.0";
  // A tiny script does not shrink under LZMA, so it gets that download only because it is named
  // here; data.pak gets one without being named.
  options.lzmaPaths = {"bin/game"};
  const BuiltRelease release = ReleaseBuilder::build(service, tree, options);

  const Json::Value manifest = parsed(release.filesManifestText);
  // The manifest is const, so looking up an absent key yields a null value instead of adding the
  // key. That is why the LZMA entry is first checked to be an object.
  const Json::Value& files = manifest["files"];
  EXPECT_EQ(files["bin"]["type"].asString(), "directory");
  EXPECT_EQ(files["empty"]["type"].asString(), "directory");
  EXPECT_EQ(files["run"]["type"].asString(), "link");
  EXPECT_EQ(files["run"]["target"].asString(), "bin/game");
  EXPECT_TRUE(files["bin/game"]["executable"].asBool());
  EXPECT_FALSE(files["data.pak"]["executable"].asBool());
  EXPECT_TRUE(files["bin/game"]["downloads"].isMember("lzma"));  // asked for, though larger
  const Json::Value& raw = files["data.pak"]["downloads"]["raw"];
  EXPECT_EQ(raw["sha1"].asString(), varnok::hash::sha1OfString(data));
  EXPECT_EQ(raw["size"].asUInt64(), data.size());
  const Json::Value& lzma = files["data.pak"]["downloads"]["lzma"];
  ASSERT_TRUE(lzma.isObject());
  EXPECT_LT(lzma["size"].asUInt64(), data.size());

  // Every address answers the bytes its digest and size describe.
  for (const Json::Value* download : {&raw, &lzma, &release.entry["manifest"]}) {
    const std::string url = (*download)["url"].asString();
    const auto result = get(service, Host::First, url.substr(url.find('/', 7)));
    ASSERT_TRUE(result) << url;
    EXPECT_EQ(varnok::hash::sha1OfString(result->body), (*download)["sha1"].asString()) << url;
    EXPECT_EQ(result->body.size(), (*download)["size"].asUInt64()) << url;
  }
  EXPECT_EQ(release.entry["version"]["name"].asString(), "2.1.0");
  EXPECT_EQ(release.entry["availability"]["progress"].asInt(), 100);

  const std::string productText = ReleaseBuilder::productManifest({{"torvanel", {release.entry}}});
  const Json::Value product = parsed(productText);
  // The client's strict readers take both documents.
  lanyte::registerManifestTypes();
  const auto read = lanyte::parseManifest<lanyte::ReleaseManifest>(release.filesManifestText);
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->files);
  // Five matches the entries created above, with the link and both directories counted and the
  // root left out.
  EXPECT_EQ(read->files->size(), 5u);
  EXPECT_TRUE(lanyte::parseReleaseManifest(productText));
  // The comparison shows that the release entry survives being written under its product key and
  // parsed again.
  EXPECT_EQ(product["torvanel"][0].toStyledString(), release.entry.toStyledString());
}

}  // namespace
}  // namespace fakes

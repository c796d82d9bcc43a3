#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>

#include "common/src/build/Constants.h"
#include "common/src/hash/SHA1.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/fakes/FakeMetadataService.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/core/controller/ControllerTestBase.h"
#include "tests/launcher/core/controller/TestStores.h"

namespace controller {
namespace {

// The configuration and version methods through the controller's method table, as the page
// calls them, against the fake metadata service.
class ConfigurationMethodsTest : public ControllerTestBase {
 protected:
  void SetUp() override {
    ControllerTestBase::SetUp();
    model::registerModelTypes();
    resetStore<model::quillmere_java::GameVersions>();
    resetStore<model::accounts::AccountData>();
    ASSERT_TRUE(varnok::net::CurlApi::load());
    saved_ = serviceAddresses();
    ServiceAddresses addresses = saved_;
    addresses.gameMetadataBaseUrl = service_.baseUrl();
    setServiceAddressesForTesting(addresses);
    netQueue_ = std::make_shared<varnok::net::NetQueue>();
  }
  void TearDown() override {
    ControllerTestBase::TearDown();
    setServiceAddressesForTesting(saved_);
    resetStore<model::quillmere_java::GameVersions>();
    resetStore<model::accounts::AccountData>();
  }

  Json::Value fileJson() { return parse(readText(dir_ / "launcher_profiles.json")); }
  Json::Value result(const std::string& name, const std::string& parameters) {
    const MethodAnswer answer = call(name, parameters);
    EXPECT_TRUE(answer.success) << name << ": "
                                << (answer.error ? answer.error->errorMessage : "");
    return parse(answer.result);
  }

  fakes::FakeMetadataService service_;
  ServiceAddresses saved_;
};

TEST_F(ConfigurationMethodsTest, CreateDuplicateUpdateDelete) {
  makeController();
  const Json::Value created = result(
      "createConfiguration",
      R"({"configuration":{"name":"X","type":"custom","created":"2000-01-01T00:00:00.000Z","lastUsed":""}})");
  const std::string id = created["id"].asString();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(created["configuration"]["created"].asString(), "2000-01-01T00:00:00.000Z");
  EXPECT_EQ(created["configuration"]["lastUsed"], created["configuration"]["created"]);
  EXPECT_EQ(fileJson()["profiles"][id]["name"].asString(), "X");

  const Json::Value kept = result(
      "createConfiguration", R"({"configuration":{"name":"K","type":"custom","lastUsed":"2001-01-01T00:00:00.000Z"}})");
  EXPECT_EQ(kept["configuration"]["lastUsed"].asString(), "2001-01-01T00:00:00.000Z");

  EXPECT_EQ(result("duplicateConfiguration", "\"" + id + "\"")["configuration"]["name"].asString(), "X (2)");
  const Json::Value third = result("duplicateConfiguration", R"({"id":")" + id + R"("})");
  EXPECT_EQ(third["configuration"]["name"].asString(), "X (3)");
  EXPECT_EQ(fileJson()["profiles"][third["id"].asString()]["name"].asString(), "X (3)");

  const Json::Value updated = result(
      "updateConfiguration", R"({"id":")" + id + R"(","configuration":{"name":"Y","type":"custom","lastUsed":"u"}})");
  EXPECT_EQ(updated["id"].asString(), id);
  const Json::Value stored = fileJson()["profiles"][id];
  EXPECT_EQ(stored["name"].asString(), "Y");
  EXPECT_FALSE(stored.isMember("created")) << "every field replaced";

  EXPECT_EQ(result("deleteConfiguration", R"({"id":")" + id + R"("})")["id"].asString(), id);
  EXPECT_FALSE(fileJson()["profiles"].isMember(id));
}

TEST_F(ConfigurationMethodsTest, UnknownIdsAnswer47AndTheFileIsWritten) {
  makeController();
  const struct {
    const char* method;
    const char* parameters;
  } calls[] = {{"deleteConfiguration", R"({"id":"ghost"})"},
               {"duplicateConfiguration", R"({"id":"ghost"})"},
               {"updateConfiguration", R"({"id":"ghost","configuration":{"name":"n"}})"}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.method);
    std::remove((dir_ / "launcher_profiles.json").string().c_str());
    const MethodAnswer answer = call(c.method, c.parameters);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(static_cast<int>(answer.error->errorCode), 47);
    EXPECT_EQ(answer.error->errorMessage, "No such configuration: ghost");
    EXPECT_TRUE(exists(dir_ / "launcher_profiles.json"));
    EXPECT_EQ(fileJson()["profiles"].size(), 2u) << "the built-in profiles";
  }
}

TEST_F(ConfigurationMethodsTest, SettingsOfTheProfilesFile) {
  makeController();
  EXPECT_EQ(errorOf("updateConfigurationData", R"({"settings":{"enableSnapshots":true,"profileSorting":"ByName"}})"), "");
  const Json::Value settings = fileJson()["settings"];
  EXPECT_TRUE(settings["enableSnapshots"].asBool());
  EXPECT_EQ(settings["profileSorting"].asString(), "ByName");
  EXPECT_TRUE(settings["enableReleases"].asBool()) << "a key left out takes its default";
}

TEST_F(ConfigurationMethodsTest, FullVersionInfoDownloadsTheChainOnce) {
  const std::string base = R"({"id":"base","type":"release","time":"t","releaseTime":"t","mainClass":"M"})";
  const std::string child =
      R"({"id":"child","inheritsFrom":"base","type":"release","time":"t","releaseTime":"t"})";
  service_.put({.id = "base", .text = base});
  service_.put({.id = "child", .text = child});
  makeController();
  service_.http().holdResponses(true);
  const std::size_t before = service_.journal().size();
  auto call1 = std::async(std::launch::async, [&] { return call("requestFullVersionInfo", R"({"versionId":"child"})"); });
  auto call2 = std::async(std::launch::async, [&] { return call("requestFullVersionInfo", R"({"versionId":"child"})"); });
  ASSERT_TRUE(service_.http().waitForRequests(before + 1, std::chrono::seconds(20)));
  service_.http().holdResponses(false);
  const MethodAnswer first = call1.get();
  const MethodAnswer second = call2.get();
  ASSERT_TRUE(first.success) << first.error->errorMessage;
  ASSERT_TRUE(second.success);
  EXPECT_EQ(parse(first.result)["status"].asString(), "Ready");
  EXPECT_EQ(service_.requestsFor(fakes::FakeMetadataService::versionPath(
                varnok::hash::sha1OfString(child), "child")), 1u);
  EXPECT_EQ(service_.requestsFor(fakes::FakeMetadataService::versionPath(
                varnok::hash::sha1OfString(base), "base")), 1u);
  EXPECT_TRUE(exists(dir_ / "versions" / "base" / "base.json"));
}

TEST_F(ConfigurationMethodsTest, AfterARestartWithoutTheServiceEverythingIsStillListed) {
  service_.put({.id = "1.0", .text = R"({"id":"1.0","type":"release","time":"t","releaseTime":"t"})"});
  service_.setLatest("release", "1.0");
  makeController();  // the newest release is downloaded at the start
  result("createConfiguration", R"({"configuration":{"name":"Mine","type":"custom","lastVersionId":"1.0"}})");
  launcher_->shutdown();
  launcher_.reset();
  resetStore<model::quillmere_java::GameVersions>();
  resetStore<model::quillmere_java::LauncherProfilesFile>();
  fakes::RefusingPort stopped;
  ServiceAddresses addresses = serviceAddresses();
  addresses.gameMetadataBaseUrl = stopped.url("");
  setServiceAddressesForTesting(addresses);
  makeController();
  model::quillmere_java::GameVersions::WriteAccess versions;
  ASSERT_EQ(versions.peek().versions.count("1.0"), 1u);
  EXPECT_EQ(versions.peek().versions.at("1.0").status, model::quillmere_java::GameVersionStatus::Ready)
      << "against the cached manifest";
  EXPECT_EQ(versions.peek().latest.at("release"), "1.0");
  model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
  std::size_t mine = 0;
  for (const auto& [id, profile] : profiles.peek().profiles)
    mine += profile.name == "Mine" ? 1 : 0;
  EXPECT_EQ(mine, 1u);
  EXPECT_EQ(profiles.peek().profiles.size(), 3u);
}

TEST_F(ConfigurationMethodsTest, OnlineStateChangeAnswersAtOnceAndFetchesOnAWorker) {
  makeController();
  const std::size_t before = service_.requestsFor(fakes::FakeMetadataService::kManifestPath);
  service_.http().holdResponses(true);
  EXPECT_EQ(errorOf("onInternetStateChange", R"({"online":true})"), "") << "answered while held";
  EXPECT_TRUE(service_.http().waitForRequests(service_.journal().size() + 1, std::chrono::seconds(20)));
  service_.http().holdResponses(false);
  EXPECT_TRUE(eventually([&] {
    return service_.requestsFor(fakes::FakeMetadataService::kManifestPath) == before + 1;
  }));
  EXPECT_EQ(errorOf("onInternetStateChange", R"({"online":false})"), "");
}

}  // namespace
}  // namespace controller

/*
 * Drives the configuration and version methods by name through a running controller, then compares
 * the JSON answers with launcher_profiles.json on disk and with the model stores. A test that
 * needs versions puts them into the fake service before makeController(), because start() begins
 * to load versions. The stores and service addresses are process-wide, so the fixture resets or
 * restores them around each test. Tests about downloads hold the service's responses to look at a
 * request in flight, and poll for work that is done on other threads.
 */
#include <gtest/gtest.h>
#include <json/writer.h>

#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/src/build/Constants.h"
#include "common/src/hash/SHA1.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/SystemInfo.h"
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
  // The order matters: the base class prepares the temporary directories first, and the service
  // address and netQueue_ must both be in place before a test calls makeController(). The two
  // stores reset here are those that resetControllerModels() leaves alone.
  void SetUp() override {
    ControllerTestBase::SetUp();
    model::registerModelTypes();
    resetStore<model::quillmere_java::GameVersions>();
    resetStore<model::accounts::AccountData>();
    ASSERT_TRUE(varnok::net::CurlApi::load());
    // Kept so that TearDown can put the addresses back. The changed set starts as a copy, so just
    // the metadata address differs from the normal one.
    saved_ = serviceAddresses();
    ServiceAddresses addresses = saved_;
    addresses.gameMetadataBaseUrl = service_.baseUrl();
    setServiceAddressesForTesting(addresses);
    // makeController() passes this pointer to the product manager and to the controller as it
    // builds them, so a queue set later would not reach them.
    netQueue_ = std::make_shared<varnok::net::NetQueue>();
  }
  // The base class goes first because it shuts the controller down. Were the address and the
  // stores reset before that, a controller still at work could use the restored address or fill
  // the stores again.
  void TearDown() override {
    ControllerTestBase::TearDown();
    setServiceAddressesForTesting(saved_);
    resetStore<model::quillmere_java::GameVersions>();
    resetStore<model::accounts::AccountData>();
  }

  // Reads the file anew on each call, so an expectation sees what was written to disk and not what
  // the model holds in memory.
  Json::Value fileJson() { return parse(readText(dir_ / "launcher_profiles.json")); }
  // For calls that should succeed. A failure is recorded with the method's name and error text,
  // but the test goes on and parses whatever result came back.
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
  // The page's creation date of 2000 is not taken over: the controller sets its own. The empty
  // lastUsed then takes the same value as created, which the comparison of the two fields shows.
  const Json::Value created = result(
      "createConfiguration",
      R"({"configuration":{"name":"X","type":"custom","created":"2000-01-01T00:00:00.000Z","lastUsed":""}})");
  const std::string id = created["id"].asString();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(created["configuration"]["created"].asString(), "2000-01-01T00:00:00.000Z");
  EXPECT_EQ(created["configuration"]["lastUsed"], created["configuration"]["created"]);
  EXPECT_EQ(fileJson()["profiles"][id]["name"].asString(), "X");

  // A lastUsed that is not empty is kept as sent, unlike created.
  const Json::Value kept = result(
      "createConfiguration", R"({"configuration":{"name":"K","type":"custom","lastUsed":"2001-01-01T00:00:00.000Z"}})");
  EXPECT_EQ(kept["configuration"]["lastUsed"].asString(), "2001-01-01T00:00:00.000Z");

  // The id may come as a bare JSON string or inside an object. The number in the copy's name
  // depends on the names in use: the first copy of "X" is "X (2)", and copying the same source
  // again gives "X (3)" because "X (2)" is taken.
  EXPECT_EQ(result("duplicateConfiguration", "\"" + id + "\"")["configuration"]["name"].asString(), "X (2)");
  const Json::Value third = result("duplicateConfiguration", R"({"id":")" + id + R"("})");
  EXPECT_EQ(third["configuration"]["name"].asString(), "X (3)");
  EXPECT_EQ(fileJson()["profiles"][third["id"].asString()]["name"].asString(), "X (3)");

  // An update is no merge. This one carries no created value, and the stored profile then has
  // none, so a caller must send each field it wants to keep.
  const Json::Value updated = result(
      "updateConfiguration", R"({"id":")" + id + R"(","configuration":{"name":"Y","type":"custom","lastUsed":"u"}})");
  EXPECT_EQ(updated["id"].asString(), id);
  const Json::Value stored = fileJson()["profiles"][id];
  EXPECT_EQ(stored["name"].asString(), "Y");
  EXPECT_FALSE(stored.isMember("created")) << "every field replaced";

  EXPECT_EQ(result("deleteConfiguration", R"({"id":")" + id + R"("})")["id"].asString(), id);
  EXPECT_FALSE(fileJson()["profiles"].isMember(id));
}

// What a page script may not put into a profile, as creation and as an update: JVM options
// that make Java run a program or load native code of its own, a game directory the page could
// not choose as its library, a log configuration outside the work directory. Nothing of it
// reaches the profiles; what the user may want stays allowed.
TEST_F(ConfigurationMethodsTest, AProfileThatWouldRunAProgramOrReachOutsideIsNotSaved) {
  const std::string work = dir_.string();
  const std::string outside = root_ + "/outside";
  const std::string app = root_ + "/app";
  for (const std::string& folder : {outside, app, work + "/logs"})
    std::filesystem::create_directories(folder);
  // A path through this link begins with the work directory as text but ends outside it. The
  // logConfig case that uses it is refused just if links are resolved before the comparison.
  std::filesystem::create_symlink(outside, work + "/to-outside");
  // Makes app the application's own directory. That is what separates app/game, which is refused,
  // from its sibling outside/game, which is accepted.
  model::SystemInfo::WriteAccess().get().appDir = app;
  makeController();
  struct Case {
    const char* field;
    std::string value;
    const char* error;  // the code's name; "" when saved
  };
  // The javaArgs cases cover the ways an option can be written: after a space or a tab, inside
  // quotes, or within the quoted value of another option. An argument that starts with @ is
  // refused, while an @ inside a -D value is accepted, as is -javaagent. The gameDir and logConfig
  // cases end with one accepted path each, to show that the check does not refuse everything.
  const std::vector<Case> cases = {
      {"javaArgs", "-Xmx2G -XX:OnError=touch " + outside + "/marker", "INVALID_CONFIG"},
      {"javaArgs", "-XX:OnOutOfMemoryError=\"sh -c true\"", "INVALID_CONFIG"},
      {"javaArgs", "\"-XX:OnError=true\"", "INVALID_CONFIG"},
      {"javaArgs", "-Xmx1G\t-XX:OnError=true", "INVALID_CONFIG"},
      {"javaArgs", "-Dname=\"a -XX:OnError=true\"", "INVALID_CONFIG"},
      {"javaArgs", "-agentpath:" + outside + "/agent.so", "INVALID_CONFIG"},
      {"javaArgs", "-agentlib:jdwp=transport=dt_socket", "INVALID_CONFIG"},
      {"javaArgs", "-Xrunhprof", "INVALID_CONFIG"},
      {"javaArgs", "@" + outside + "/arguments", "INVALID_CONFIG"},
      {"javaArgs", "-XX:Flags=" + outside + "/flags", "INVALID_CONFIG"},
      {"javaArgs", "-XX:VMOptionsFile=" + outside + "/options", "INVALID_CONFIG"},
      {"javaArgs", "-Xmx2G -javaagent:" + outside + "/mod.jar -Dname=@home", ""},
      {"gameDir", "/etc/quill-game", "FORBIDDEN_PATH"},
      {"gameDir", root_ + "/home", "FORBIDDEN_PATH"},
      {"gameDir", "/", "FORBIDDEN_PATH"},
      {"gameDir", "relative/game", "FORBIDDEN_PATH"},
      {"gameDir", "", "FORBIDDEN_PATH"},
      {"gameDir", app + "/game", "FORBIDDEN_PATH"},
      {"gameDir", outside + "/game", ""},
      {"logConfig", "/etc/shadow", "INVALID_CONFIG"},
      {"logConfig", work + "/to-outside/log.xml", "INVALID_CONFIG"},
      {"logConfig", "log.xml", "INVALID_CONFIG"},
      {"logConfig", work, "INVALID_CONFIG"},
      {"logConfig", work + "/logs/log.xml", ""},
  };
  // The target of all the updates below. It starts without any of the tested fields, so finding
  // one in it later means that an update was stored.
  const Json::Value plain = result(
      "createConfiguration", R"({"configuration":{"name":"Plain","type":"custom"}})");
  const std::string id = plain["id"].asString();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    Json::Value configuration;
    configuration["name"] = "Made";
    configuration["type"] = "custom";
    configuration[c.field] = c.value;
    Json::Value create;
    create["configuration"] = configuration;
    // Both calls carry the same configuration and differ in the id alone, so creation and update
    // are held to the same rules.
    Json::Value update = create;
    update["id"] = id;
    // An accepted case adds one profile, through the creation; the update adds none. With two
    // built-in profiles and "Plain" the count is 3 and stays so through the refused javaArgs
    // cases. The accepted -javaagent case takes it to 4, the accepted gameDir to 5 and the
    // accepted logConfig to 6.
    const std::size_t before = fileJson()["profiles"].size();
    for (const auto& [method, parameters] : {std::pair{"createConfiguration", create},
                                             std::pair{"updateConfiguration", update}}) {
      SCOPED_TRACE(method);
      const MethodAnswer answer =
          call(method, Json::writeString(Json::StreamWriterBuilder(), parameters));
      EXPECT_EQ(answer.error ? std::string(answer.error->errorCodeName()) : "", c.error)
          << (answer.error ? answer.error->errorMessage : "");
    }
    const Json::Value profiles = fileJson()["profiles"];
    // An empty expected code marks a case that is saved, so its first character is the terminator.
    const bool saved = *c.error == '\0';
    EXPECT_EQ(profiles.size(), before + (saved ? 1 : 0));
    EXPECT_EQ(profiles[id].isMember(c.field), saved) << "the update replaced the profile";
    // Since an update replaces the whole profile, sending the plain configuration takes the
    // accepted field out again. Without this the next case would start from a profile that already
    // holds a value, and the check for the field's absence would mean nothing.
    if (saved) {
      result("updateConfiguration", R"({"id":")" + id + R"(","configuration":{"name":"Plain","type":"custom"}})");
    }
  }
  // The page shows why: the option by its name, in words.
  const MethodAnswer refused = call(
      "createConfiguration", R"({"configuration":{"name":"X","javaArgs":"-XX:OnError=true"}})");
  // Has to stop the test, because the next line reads through the error.
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->errorMessage,
            "The JVM arguments may not hold -XX:OnError: it would let Java run a program or load "
            "native code of its own. Remove it, then save again");
  // A value the profile already holds came from the user's own file: renaming keeps it.
  {
    // Writing to the model directly goes round the checks of the methods, as values read from a
    // file would. The block ends the write access before the update below works on the same store.
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    auto& mine = profiles.get().profiles[id];
    mine.gameDir = "/opt/games/mine";
    mine.javaArgs = "-agentlib:jdwp=transport=dt_socket";
  }
  // The same -agentlib value was refused above when it was new to the profile. Here both values
  // equal the stored ones and just the name changes, so the update goes through.
  EXPECT_EQ(errorOf("updateConfiguration",
                    R"({"id":")" + id + R"(","configuration":{"name":"Renamed","gameDir":"/opt/games/mine",)"
                    R"("javaArgs":"-agentlib:jdwp=transport=dt_socket"}})"), "");
  EXPECT_EQ(fileJson()["profiles"][id]["name"].asString(), "Renamed");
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
    // Removed before each call, so that the file's existence afterwards shows that even the
    // refused call wrote it.
    std::remove((dir_ / "launcher_profiles.json").string().c_str());
    const MethodAnswer answer = call(c.method, c.parameters);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(static_cast<int>(answer.error->errorCode), 47);
    EXPECT_EQ(answer.error->errorMessage, "No such configuration: ghost");
    EXPECT_TRUE(exists(dir_ / "launcher_profiles.json"));
    // Two profiles mean that the unknown id was not added, not even by the update, which brought a
    // full configuration with it.
    EXPECT_EQ(fileJson()["profiles"].size(), 2u) << "the built-in profiles";
  }
}

TEST_F(ConfigurationMethodsTest, SettingsOfTheProfilesFile) {
  makeController();
  // errorOf() gives an empty string for success, so this expects the call to succeed.
  EXPECT_EQ(errorOf("updateConfigurationData", R"({"settings":{"enableSnapshots":true,"profileSorting":"ByName"}})"), "");
  const Json::Value settings = fileJson()["settings"];
  EXPECT_TRUE(settings["enableSnapshots"].asBool());
  EXPECT_EQ(settings["profileSorting"].asString(), "ByName");
  EXPECT_TRUE(settings["enableReleases"].asBool()) << "a key left out takes its default";
}

TEST_F(ConfigurationMethodsTest, FullVersionInfoDownloadsTheChainOnce) {
  // The child names its parent in inheritsFrom and has no mainClass of its own. Asking for the
  // child alone must therefore bring in the base as well.
  const std::string base = R"({"id":"base","type":"release","time":"t","releaseTime":"t","mainClass":"M"})";
  const std::string child =
      R"({"id":"child","inheritsFrom":"base","type":"release","time":"t","releaseTime":"t"})";
  service_.put({.id = "base", .text = base});
  service_.put({.id = "child", .text = child});
  makeController();
  // Held responses keep the first download open, so that the two calls can overlap. The request
  // counts at the end then show whether they shared one download or fetched the same file twice.
  service_.http().holdResponses(true);
  const std::size_t before = service_.journal().size();
  auto call1 = std::async(std::launch::async, [&] { return call("requestFullVersionInfo", R"({"versionId":"child"})"); });
  auto call2 = std::async(std::launch::async, [&] { return call("requestFullVersionInfo", R"({"versionId":"child"})"); });
  ASSERT_TRUE(service_.http().waitForRequests(before + 1, std::chrono::seconds(20)));
  // The responses must flow again before get() is called below, since both calls wait for data
  // that the service is holding back.
  service_.http().holdResponses(false);
  const MethodAnswer first = call1.get();
  const MethodAnswer second = call2.get();
  ASSERT_TRUE(first.success) << first.error->errorMessage;
  ASSERT_TRUE(second.success);
  EXPECT_EQ(parse(first.result)["status"].asString(), "Ready");
  // The path contains the SHA-1 of the version's JSON text, so it is computed from the very string
  // given to put(). A count of 1 for two calls shows that the second caused no further download.
  EXPECT_EQ(service_.requestsFor(fakes::FakeMetadataService::versionPath(
                varnok::hash::sha1OfString(child), "child")), 1u);
  EXPECT_EQ(service_.requestsFor(fakes::FakeMetadataService::versionPath(
                varnok::hash::sha1OfString(base), "base")), 1u);
  EXPECT_TRUE(exists(dir_ / "versions" / "base" / "base.json"));
}

TEST_F(ConfigurationMethodsTest, AfterARestartWithoutTheServiceEverythingIsStillListed) {
  service_.put({.id = "1.0", .text = R"({"id":"1.0","type":"release","time":"t","releaseTime":"t"})"});
  service_.setLatest("release", "1.0");
  makeController();
  // The newest release is downloaded by the start's version load, its file written last.
  ASSERT_TRUE(eventually([&] { return exists(dir_ / "versions" / "1.0" / "1.0.json"); }));
  // Made in the first run so that the second has a user's profile to find again next to the
  // built-in ones.
  result("createConfiguration", R"({"configuration":{"name":"Mine","type":"custom","lastVersionId":"1.0"}})");
  // The first controller must be gone before the stores are cleared, or it could still write to
  // them or to the files that the next one reads.
  launcher_->shutdown();
  launcher_.reset();
  // Emptying the stores in memory means that whatever the second controller lists was read from
  // the work directory.
  resetStore<model::quillmere_java::GameVersions>();
  resetStore<model::quillmere_java::LauncherProfilesFile>();
  fakes::RefusingPort stopped;
  ServiceAddresses addresses = serviceAddresses();
  // The new address is not that of the fake service, which is still running and could otherwise
  // answer the second controller.
  addresses.gameMetadataBaseUrl = stopped.url("");
  setServiceAddressesForTesting(addresses);
  makeController();
  // The installed versions reach the model, with the newest per type, once the start's
  // version load has read them all.
  ASSERT_TRUE(eventually([] {
    // Access is taken anew on each poll and given up when the lambda returns, so the loading
    // thread can fill the store between polls.
    model::quillmere_java::GameVersions::WriteAccess versions;
    return versions.peek().latest.count("release") == 1;
  }));
  model::quillmere_java::GameVersions::WriteAccess versions;
  ASSERT_EQ(versions.peek().versions.count("1.0"), 1u);
  EXPECT_EQ(versions.peek().versions.at("1.0").status, model::quillmere_java::GameVersionStatus::Ready)
      << "against the cached manifest";
  EXPECT_EQ(versions.peek().latest.at("release"), "1.0");
  model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
  // Profiles are counted by name because their ids are generated when they are created.
  std::size_t mine = 0;
  for (const auto& [id, profile] : profiles.peek().profiles)
    mine += profile.name == "Mine" ? 1 : 0;
  EXPECT_EQ(mine, 1u);
  // The two built-in profiles and "Mine". A higher count would mean that the restart had added the
  // built-in ones a second time.
  EXPECT_EQ(profiles.peek().profiles.size(), 3u);
}

TEST_F(ConfigurationMethodsTest, OnlineStateChangeAnswersAtOnceAndFetchesOnAWorker) {
  makeController();
  // The start's own download, on the version manager's thread.
  ASSERT_TRUE(eventually([&] {
    return service_.requestsFor(fakes::FakeMetadataService::kManifestPath) == 1;
  }));
  const std::size_t before = 1;
  // Held from here on, after the start's own manifest request has been counted, so that just the
  // request caused by the state change is caught.
  service_.http().holdResponses(true);
  // No response can arrive at this point. If the method fetched the manifest on the calling
  // thread, it could not return before the responses are released.
  EXPECT_EQ(errorOf("onInternetStateChange", R"({"online":true})"), "") << "answered while held";
  EXPECT_TRUE(service_.http().waitForRequests(service_.journal().size() + 1, std::chrono::seconds(20)));
  service_.http().holdResponses(false);
  // The count goes from 1 to 2. Polling is needed because the call returned long before its
  // request was answered.
  EXPECT_TRUE(eventually([&] {
    return service_.requestsFor(fakes::FakeMetadataService::kManifestPath) == before + 1;
  }));
  EXPECT_EQ(errorOf("onInternetStateChange", R"({"online":false})"), "");
}

}  // namespace
}  // namespace controller

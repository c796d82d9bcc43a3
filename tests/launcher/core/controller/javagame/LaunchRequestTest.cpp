/*
 * Sends "downloadConfiguration" requests to the controller while a fake metadata service supplies
 * the version documents, then checks the answer, the recorded start-game callback, the instance
 * list and the log. SetUp points the service addresses at the fake, start() makes the controller
 * and writes a profile, play() sends the request, and toJson() turns a recorded launch into stable
 * JSON for the golden files. start() has to run before play(), since the controller and the
 * profile exist only from then on. Service addresses and the version model outlive a test, so
 * TearDown puts them back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/src/build/Constants.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/controller/javagame/JavaGameController.h"
#include "launcher/core/game/launch/JavaLaunchConfiguration.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/fakes/FakeMetadataService.h"
#include "tests/launcher/core/controller/ControllerTestBase.h"
#include "tests/launcher/core/game/launch/PlatformFactsScope.h"
#include "tests/support/json/JsonTestSupport.h"

namespace controller {
namespace {

// The key start() stores the profile under and the id play() asks for by default, so a request
// finds the profile unless a test passes another id, such as "ghost".
constexpr const char* kProfileId = "5e0a1c2b3d4e5f60718293a4b5c6d7e8";
// Fixed rather than random, because toJson() masks only the work directory and auth_uuid; any
// other value that changed between runs would break a golden comparison.
constexpr const char* kClientId = "6f1c7a1e-8d3b-4f4a-9d7e-2b1c0a9e8f7d";

// Reads in binary mode so that line ends arrive unchanged. A name that cannot be opened gives an
// empty string here, and the failure shows only where the text is used.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUILL_JAVAGAME_TEST_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // cannot loop: "aa" with "a" to "aa" becomes "aaa", goes on at 2 and ends as "aaaa". `from` must
  // not be empty, as an empty string is found at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), to), at += to.size();
  return text;
}

// What the start-game callback was handed.
struct Handed {
  // Held by value, because the callback gets only a reference and the tests read the configuration
  // after the call has returned.
  JavaLaunchConfiguration configuration;
  std::uint32_t instanceId;
};

class LaunchRequestTest : public ControllerTestBase {
 protected:
  void SetUp() override {
    ControllerTestBase::SetUp();
    model::registerModelTypes();
    {
      // Drops the versions an earlier test left in the shared model, so that this test starts from
      // an empty one. The inner scope ends the write access before set-up goes on.
      model::quillmere_java::GameVersions::WriteAccess versions;
      versions.get() = model::quillmere_java::GameVersions();
    }
    ASSERT_TRUE(varnok::net::CurlApi::load());
    // The copy is taken before the change so that TearDown can restore it. Only the metadata
    // address is redirected; the other addresses keep their values.
    saved_ = serviceAddresses();
    ServiceAddresses addresses = saved_;
    addresses.gameMetadataBaseUrl = service_.baseUrl();
    setServiceAddressesForTesting(addresses);
    netQueue_ = std::make_shared<varnok::net::NetQueue>();
    // Without its Linux-only rule, so that the same chain also plays under the Windows preset.
    service_.put(
        {.id = "base",
         .text = replaceAll(fixture("versions/golden/base.json"),
                            R"("rules": [{"action": "allow", "os": {"name": "linux"}}],)", "")});
    service_.put({.id = "child", .text = fixture("versions/golden/child.json")});
    writeText(dir_ / "clientId.txt", kClientId);
  }
  void TearDown() override {
    ControllerTestBase::TearDown();
    // The fake service is destroyed with the fixture, so its address must not stay behind for
    // later tests. TearDown also runs after a failed assertion.
    setServiceAddressesForTesting(saved_);
    model::quillmere_java::GameVersions::WriteAccess versions;
    versions.get() = model::quillmere_java::GameVersions();
  }

  // Starts the controller with a recorded start-game callback and the test's profile, which
  // plays `version`.
  void start(const std::string& version, bool withCallback = true) {
    makeController();
    // Leaving the callback out is how a test gets a launch that has nobody to hand the
    // configuration to.
    if (withCallback)
      launcher_->setStartJavaGameCallback(
          [this](const JavaLaunchConfiguration& configuration, unsigned int id) {
            handed_.push_back({configuration, id});
          });
    // This access lasts until start() returns, so the profile is complete before a test can call
    // play().
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    auto& profile = profiles.get().profiles[kProfileId];
    profile.name = "Tuned";
    profile.type = "custom";
    profile.lastVersionId = version;
    // The resolution is optional and empty in a new profile; emplace() has to create it before
    // width and height can be written through it.
    profile.resolution.emplace();
    profile.resolution->width = 1280;
    profile.resolution->height = 720;
    // Paths below dir_ differ from run to run; toJson() turns them into "<work>/...", while the
    // fixed javaDir below appears as written.
    profile.gameDir = (dir_ / "games" / "tuned").string();
    // The quoted value contains a blank, so the result depends on quotes being honoured: cutting
    // at every blank would tear UTF 8 apart into two arguments.
    profile.javaArgs = "-Xmx2G -Dfile.encoding=\"UTF 8\"";
    profile.javaDir = "/opt/jdk-17/bin/java";
    profile.logConfig = (dir_ / "log4j2.xml").string();
    profile.logConfigIsXML = true;
  }

  // The id is pasted into the JSON text without escaping, so it must hold no quotes or
  // backslashes. play("ghost") sends {"id":"ghost","playWhenCompleted":true}.
  MethodAnswer play(const std::string& id = kProfileId, bool play = true) {
    return call("downloadConfiguration",
                R"({"id":")" + id + R"(","playWhenCompleted":)" + (play ? "true" : "false") + "}");
  }

  // Returns a copy made while the access is held, so a test can keep the list without holding the
  // model.
  static std::vector<model::GameInstance> instances() {
    model::GameInstances::WriteAccess games;
    return games.peek().instances;
  }

  // The handed configuration as JSON, with the work directory and the random id named: what
  // the launch added to the merged chain (arguments, libraries with their classifier, the
  // placeholder values and the profile's parts) and the chain's own head.
  Json::Value toJson(const Handed& handed) const {
    const JavaLaunchConfiguration& c = handed.configuration;
    Json::Value json(Json::objectValue);
    // The key comes into being with the first append, so an empty list leaves it out of the JSON
    // instead of giving an empty array. The same goes for jvmArguments and libraries.
    for (const auto& argument : c.gameArguments)
      json["gameArguments"].append(reflection::toJson(argument));
    for (const auto& argument : c.jvmArguments)
      json["jvmArguments"].append(reflection::toJson(argument));
    for (const auto& library : c.libraries) {
      // append() returns the stored element, so the classifier is added to the entry inside the
      // array and not to a copy.
      Json::Value& entry = json["libraries"].append(reflection::toJson(library));
      entry["nativeClassifier"] = library.nativeClassifier;
    }
    // Only a value of exactly 32 characters is masked; one of another length stays visible and
    // fails the comparison.
    for (const auto& [name, value] : c.substitutions)
      json["substitutions"][name] = name == "auth_uuid" && value.size() == 32 ? "<random>" : value;
    for (const auto& [name, part] :
         {std::pair{"gameDir", c.gameDir}, std::pair{"javaDir", c.javaDir},
          std::pair{"logConfig", c.logConfig}})
      json[name] = part.value_or("<none>");
    json["logConfigIsXML"] = c.logConfigIsXML ? Json::Value(*c.logConfigIsXML) : "<none>";
    for (const auto& [name, text] :
         {std::pair{"id", &c.id}, std::pair{"type", &c.type}, std::pair{"mainClass", &c.mainClass}})
      json[name] = *text;
    json["vanilla"] = c.vanilla;
    // The directory is replaced in the serialized text, not field by field, because it can also
    // sit inside longer strings such as arguments. Parsing again gives a value that can be
    // compared by structure.
    return json_test::parsed(replaceAll(json_test::canonical(json), dir_.string(), "<work>"));
  }

  fakes::FakeMetadataService service_;
  ServiceAddresses saved_;
  // Grows by one entry for each callback, in call order, and stays empty when no launch gets that
  // far.
  std::vector<Handed> handed_;
};

struct GoldenCase {
  const char* name;
  bool windows;
  const char* golden;
};

// The test library finds this overload through the argument's namespace and prints the case name
// in place of the raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* out) {
  *out << c.name;
}

class LaunchRequestGoldenTest : public LaunchRequestTest,
                                public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(LaunchRequestGoldenTest, HandsTheConfigurationOver) {
  // Set for Linux as well, so the result does not depend on the machine, and kept alive until the
  // test ends so that it covers both start() and play().
  PlatformFactsScope facts(GetParam().windows ? PlatformFactsScope::windows()
                                              : PlatformFactsScope::linux());
  start("child");
  const MethodAnswer answer = play();
  // The streamed message is evaluated only on failure, so error is not dereferenced after a
  // success.
  ASSERT_TRUE(answer.success) << answer.error->errorMessage;
  ASSERT_EQ(handed_.size(), 1u);
  const Json::Value expected =
      json_test::parsed(fixture(std::string("javagame/golden/") + GetParam().golden));
  EXPECT_TRUE(json_test::sameJson(toJson(handed_[0]), expected))
      << json_test::canonical(toJson(handed_[0]));
  // The instance the page sees is the one handed over.
  const auto games = instances();
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(handed_[0].instanceId, games[0].id);
  // The recording callback starts no game, so nothing moves the instance on from Waiting.
  EXPECT_EQ(games[0].state, model::GameInstanceState::Waiting);
  EXPECT_EQ(games[0].productId, "quillmere-java");
  EXPECT_FALSE(games[0].userId.has_value()) << "no account is signed in";
}

INSTANTIATE_TEST_SUITE_P(Systems,
                         LaunchRequestGoldenTest,
                         ::testing::Values(GoldenCase{"Linux", false, "launch-linux.json"},
                                           GoldenCase{"WindowsPreset", true,
                                                      "launch-windows.json"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchRequestTest, TwoPlaysGiveConsecutiveInstances) {
  start("child");
  ASSERT_TRUE(play().success);
  ASSERT_TRUE(play().success);
  const auto games = instances();
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[1].id, games[0].id + 1);
  ASSERT_EQ(handed_.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(handed_[i].instanceId, games[i].id);
    EXPECT_EQ(games[i].productId, "quillmere-java");
  }
  // Each launch draws its own offline identity.
  EXPECT_NE(handed_[0].configuration.substitutions.at("auth_uuid"),
            handed_[1].configuration.substitutions.at("auth_uuid"));
}

TEST_F(LaunchRequestTest, WithoutAnAccountTheUserIsOffline) {
  start("child");
  ASSERT_TRUE(play().success);
  ASSERT_EQ(handed_.size(), 1u);
  const auto& values = handed_[0].configuration.substitutions;
  EXPECT_EQ(values.at("user_type"), "legacy");
  EXPECT_EQ(values.at("auth_player_name"), "Player");
  EXPECT_EQ(values.at("auth_uuid").size(), 32u);
  EXPECT_EQ(values.at("auth_access_token"), "");
  EXPECT_EQ(values.at("auth_session"), "-");
}

struct ErrorCase {
  const char* name;
  std::string profileVersion;
  std::string id;  // the profile id asked for
  bool play;
  // Without a value the request has to succeed, and `message` is not looked at.
  std::optional<MethodErrorCodes> code;
  std::string message;
  std::vector<std::string> logged;
  std::vector<std::string> notLogged;
  // Shows how far the request came: 0 when it ended before a launch was begun, 1 when the launch
  // itself failed.
  std::size_t instances;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class LaunchRequestErrorTest : public LaunchRequestTest,
                               public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LaunchRequestErrorTest, AnswersAndHandsNothingOver) {
  // The library list is empty on purpose: the case also checks that "No libraries?!" is not
  // logged, so the rule mismatch has to end the launch first.
  service_.put({.id = "windows-only",
                .text = R"({"id":"windows-only","type":"release","time":"t","releaseTime":"t",
                            "mainClass":"M","libraries":[],
                            "rules":[{"action":"allow","os":{"name":"windows"}}]})"});
  // The fake is given no document called "gone", so this version can be fetched but its parent
  // cannot.
  service_.put(
      {.id = "orphan", .text = R"({"id":"orphan","inheritsFrom":"gone","type":"release","time":"t",
                            "releaseTime":"t"})"});
  start(GetParam().profileVersion);
  const MethodAnswer answer = play(GetParam().id, GetParam().play);
  if (GetParam().code) {
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->errorCode, *GetParam().code);
    EXPECT_EQ(answer.error->errorMessage, GetParam().message);
  } else {
    EXPECT_TRUE(answer.success) << answer.error->errorMessage;
  }
  // Holds for the successful DownloadOnly case too, which asks for no launch.
  EXPECT_TRUE(handed_.empty());
  EXPECT_EQ(instances().size(), GetParam().instances);
  for (const std::string& text : GetParam().logged)
    EXPECT_TRUE(logged(text)) << text;
  for (const std::string& text : GetParam().notLogged)
    EXPECT_FALSE(logged(text)) << text;
}

// The log prefixes tell the two stages apart: "Failed to download configuration" comes before an
// instance exists, "Failed to run configuration" after one was created.
INSTANTIATE_TEST_SUITE_P(
    Requests,
    LaunchRequestErrorTest,
    ::testing::Values(
        ErrorCase{"UnknownProfile",
                  "child",
                  "ghost",
                  true,
                  MethodErrorCodes::INVALID_CONFIG,
                  "Invalid configuration ID",
                  {"Invalid configuration id ghost", "Failed to download configuration: "},
                  {},
                  0},
        ErrorCase{"VersionRulesExcludeThisSystem",
                  "windows-only",
                  kProfileId,
                  true,
                  MethodErrorCodes::VERSION_RULES_MISMATCH,
                  "game_starter.will_not_work.description",
                  {"Version rules did not match", "Failed to run configuration: "},
                  {"No libraries?!"},
                  1},
        ErrorCase{"ParentCannotBeFetched",
                  "orphan",
                  kProfileId,
                  true,
                  MethodErrorCodes::NO_SUCH_VERSION,
                  "No such version",
                  {"While downloading configuration ID: " + std::string(kProfileId) +
                   ", Failed to get parent versions!"},
                  {},
                  0},
        ErrorCase{"DownloadOnly", "child", kProfileId, false, std::nullopt, "", {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The same version plays in other tests, so the missing callback is the only difference and the
// error comes from the launch step.
TEST_F(LaunchRequestTest, WithoutAStartGameCallbackTheLaunchFails) {
  start("child", false);
  const MethodAnswer answer = play();
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->errorCode, MethodErrorCodes::FAILED_TO_LAUNCH_APPLICATION);
  EXPECT_TRUE(logged("Failed to run configuration: "));
  EXPECT_EQ(instances().size(), 1u) << "the instance stays, as for any failed launch";
}

// Calls launchConfiguration() directly, because a request through play() would be turned down by
// the download step before the launch could check the id itself.
TEST_F(LaunchRequestTest, LaunchOfAnUnknownProfileIsInvalidToo) {
  // Passed by address, so it is declared before the controller and outlives it.
  std::optional<varnok::filesystem::path> noLock;
  quillmere_java::JavaGameController javaGame(nullptr, &faulty_, &dir_, &noLock);
  const auto error = javaGame.launchConfiguration("ghost", LaunchUser(), 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCode, MethodErrorCodes::INVALID_CONFIG);
  EXPECT_EQ(error->errorMessage, "Invalid configuration ID");
  EXPECT_TRUE(logged("Invalid configuration id ghost"));
  EXPECT_TRUE(reported("Invalid configuration id"));
}

}  // namespace
}  // namespace controller

// Names from the services that would lead outside the launcher's folders are refused before
// anything is written.
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include <json/writer.h>

#include "common/src/hash/SHA1.h"
#include "tests/e2e/game_launch/GameLaunchFixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct HostileCase {
  const char* name;
  // Turns the release's version file (and, through the services, what it names) hostile.
  void (*edit)(Json::Value& version, fakes::FakeGameFiles& files);
  // The launch's error; none where the launcher refuses the version file itself, and Play
  // answers "MANIFEST_INVALID" without starting a launch.
  std::optional<model::LaunchErrors> error;
  const char* named;  // what the launch error's details name
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

// An asset index whose one object's hash climbs out of the objects folder.
void climbingHash(Json::Value& version, fakes::FakeGameFiles& files) {
  std::string hash;
  while (hash.size() + 3 <= 40)
    hash += "../";
  hash.resize(40, 'a');
  Json::Value index;
  index["objects"]["quillmere/greeting.txt"]["hash"] = hash;
  index["objects"]["quillmere/greeting.txt"]["size"] = 5;
  const std::string text = Json::writeString(Json::StreamWriterBuilder(), index);
  version["assetIndex"]["id"] = "hostile";
  version["assetIndex"]["url"] = files.put("/indexes/hostile.json", text);
  version["assetIndex"]["sha1"] = varnok::hash::sha1OfString(text);
  version["assetIndex"]["size"] = Json::UInt64(text.size());
}

const HostileCase kHostileCases[] = {
    {"AssetIndexId",
     [](Json::Value& version, fakes::FakeGameFiles&) {
       version["assets"] = "../..";
       version["assetIndex"]["id"] = "../..";
     },
     std::nullopt, ""},
    {"AssetHash", climbingHash, model::LaunchErrors::CORRUPT_ASSET_INDEX, "'hash'"},
    {"LibraryArtifact",
     [](Json::Value& version, fakes::FakeGameFiles&) {
       version["libraries"][0]["name"] = "net.quillmere:..:1.0";
     },
     model::LaunchErrors::CORRUPT_VERSION, "net.quillmere:..:1.0"},
    {"LogConfigurationId",
     [](Json::Value& version, fakes::FakeGameFiles&) {
       version["logging"]["client"]["file"]["id"] = "../x";
     },
     std::nullopt, ""},
    {"JavaComponent",
     [](Json::Value& version, fakes::FakeGameFiles&) { version["javaVersion"]["component"] = "../x"; },
     std::nullopt, ""},
};

class HostileFixturesTest : public GameLaunchFixture, public ::testing::WithParamInterface<HostileCase> {
 protected:
  // Every file and folder of the test's tree outside the work directory, but for the state the
  // launcher keeps in its own folders (saved at moments of its own): its Java runtimes are in.
  std::set<fs::path> outsideWork() const {
    const fs::path launcherData = home_.root() / "data" / "quillmere-launcher";
    const std::set<fs::path> skipped = {work(), home_.root() / "config", home_.root() / "cache",
                                        home_.root() / "state", home_.root() / "runtime"};
    std::set<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(home_.root()); it != fs::recursive_directory_iterator(); ++it) {
      const bool launcherState = it->path().parent_path() == launcherData && it->path().filename() != "runtime";
      if (skipped.count(it->path()) != 0 || launcherState) {
        it.disable_recursion_pending();
        continue;
      }
      found.insert(it->path());
    }
    return found;
  }
};

TEST_P(HostileFixturesTest, IsRefusedBeforeAnyFileIsWritten) {
  const fs::path canary = home_.root() / "canary.txt";
  std::ofstream(canary) << "untouched";
  offerVersion("1.0-hostile", [&](Json::Value& version) { GetParam().edit(version, *services_->gameFiles()); });
  startLauncher();
  releaseProfileId();
  const std::set<fs::path> before = outsideWork();

  if (GetParam().error) {
    const Launch launch = play();
    ASSERT_TRUE(launch.instance);
    EXPECT_EQ(launch.instance->state, model::GameInstanceState::LaunchFailed);
    ASSERT_EQ(launch.instance->errors.size(), 1u);
    EXPECT_EQ(launch.instance->errors[0].error, *GetParam().error);
    EXPECT_NE(launch.instance->errors[0].details.value_or("").find(GetParam().named), std::string::npos)
        << launch.instance->errors[0].toString();
    EXPECT_EQ(launch.gameLine("arg "), "(none)") << "the game ran";
  } else {
    const client::MethodAnswer answer = pressPlay();
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.errorCode, "MANIFEST_INVALID");
    model::GameInstances::WriteAccess games;
    EXPECT_TRUE(games.peek().instances.empty());
  }
  EXPECT_TRUE(services_->gameFiles()->allFetches().size() <= 1u) << "files of a refused version fetched";
  const std::set<fs::path> after = outsideWork();
  for (const fs::path& path : after)
    EXPECT_TRUE(before.count(path)) << "written outside the work directory: " << path;
  std::ifstream in(canary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
}

INSTANTIATE_TEST_SUITE_P(Names, HostileFixturesTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e

/*
 * Checks the names and values that JavaGameController offers for filling in the launch arguments.
 * The fixture holds a profile, a version configuration and a temporary work directory; a test
 * changes these fields and then calls build(), which makes a new controller from their current
 * state. The parameterised test compares the whole map for a signed-in and an empty user, the
 * others look at single names. The last one checks a side effect of building: the user's secrets
 * are scrubbed from later texts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/text/Base64.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/controller/javagame/JavaGameController.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"

namespace controller::quillmere_java {
namespace {

using Substitutions = std::unordered_map<std::string, std::string>;

LaunchUser completeUser() {
  LaunchUser user;
  user.type = LaunchUserType::Microsoft;
  user.xuid = "2535400000000001";
  user.accessToken = "eyT1m0khkz2qPFJwBFT";
  user.profileId = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
  user.playerName = "Rowan";
  // "textures" appears twice on purpose. The list form keeps all three entries in this order,
  // while the grouped form sorts by name and gathers "abc" and "def" under one key.
  user.userProperties = {{"textures", "abc"}, {"cape", "one"}, {"textures", "def"}};
  return user;
}

class ArgumentSubstitutionsTest : public ::testing::Test {
 protected:
  ArgumentSubstitutionsTest() {
    // The directory has to exist first, as an output stream does not create it. The stream is a
    // temporary, so the file is written and closed before a controller is made.
    std::filesystem::create_directories(home_.workDirectory());
    std::ofstream(home_.workDirectory() / "clientId.txt") << kClientId;
    configuration_.id = "1.20.4";
    configuration_.type = "release";
    configuration_.assets = "12";
    profile_.name = "My profile";
  }

  Substitutions build(const LaunchUser& user) {
    // The controller gets pointers to the fixture's fields and lives only for this call, so
    // changes made between two calls take effect in the second.
    JavaGameController controller(nullptr, &filesystem_, &work_, &lockDir_);
    return controller.buildArgumentSubstitutions(profile_, user, configuration_, "de-DE");
  }

  static constexpr const char* kClientId = "6f1c7a1e-8d3b-4f4a-9d7e-2b1c0a9e8f7d";
  // Has to stay above work_, whose initializer asks it for the path.
  testsupport::TemporaryHome home_;
  testsupport::LogCapture log_;
  varnok::filesystem::posix_filesystem filesystem_;
  varnok::filesystem::path work_{home_.workDirectory().string()};
  std::optional<varnok::filesystem::path> lockDir_;
  JavaLaunchConfiguration configuration_;
  model::quillmere_java::QuillmereJavaConfiguration profile_;
};

// Holds just the eight names that depend on the user; the test adds the eleven that are the same
// for both cases, which makes nineteen.
struct UserCase {
  const char* name;
  bool complete;
  std::map<std::string, std::string> expected;  // "<random>" stands for the user's random id
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
// bytes.
void PrintTo(const UserCase& c, std::ostream* out) {
  *out << c.name;
}

class SubstitutionNamesTest : public ArgumentSubstitutionsTest,
                              public ::testing::WithParamInterface<UserCase> {};

TEST_P(SubstitutionNamesTest, FillsExactlyTheNineteenNames) {
  // The same object goes into build() and into the expected values below, because the random id
  // has to be that of this very user.
  const LaunchUser user = GetParam().complete ? completeUser() : LaunchUser();
  const Substitutions values = build(user);
  const std::string work = home_.workDirectory().string();
  // The client id has 36 characters, which Base64 turns into 48, so the cut at 64 removes nothing
  // here. The profile sets no resolution, hence 854 by 480.
  std::map<std::string, std::string> expected = {
      {"clientid", varnok::text::base64Encode(kClientId).substr(0, 64)},
      {"profile_name", "My profile"},
      {"version_name", "1.20.4"},
      {"assets_index_name", "12"},
      {"game_directory", work},
      {"game_assets", work + "/assets/virtual/12"},
      {"assets_root", work + "/assets"},
      {"version_type", "release"},
      {"resolution_width", "854"},
      {"resolution_height", "480"},
      {"language", "de-DE"},
  };
  for (const auto& [name, value] : GetParam().expected)
    expected[name] = value == "<random>" ? user.randomId : value;
  // Copied into an ordered map to have the type of the expected one. Comparing whole maps also
  // fails on a name too many or too few.
  const std::map<std::string, std::string> got(values.begin(), values.end());
  EXPECT_EQ(got, expected);
}

// The session is "token:", the access token, a colon and the profile id; without an account it is
// "-". The property texts are compared to the letter, with their tabs and line breaks.
INSTANTIATE_TEST_SUITE_P(
    Users,
    SubstitutionNamesTest,
    ::testing::Values(
        UserCase{"Complete",
                 true,
                 {{"user_type", "msa"},
                  {"auth_player_name", "Rowan"},
                  {"auth_uuid", "0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
                  {"auth_xuid", "2535400000000001"},
                  {"auth_access_token", "eyT1m0khkz2qPFJwBFT"},
                  {"auth_session", "token:eyT1m0khkz2qPFJwBFT:0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
                  {"user_properties_map",
                   "[\n\t{\n\t\t\"name\" : \"textures\",\n\t\t\"value\" : \"abc\"\n\t},\n\t{\n\t\t"
                   "\"name\" : \"cape\",\n\t\t\"value\" : \"one\"\n\t},\n\t{\n\t\t\"name\" : "
                   "\"textures\",\n\t\t\"value\" : \"def\"\n\t}\n]"},
                  {"user_properties",
                   "{\n\t\"cape\" : \n\t[\n\t\t\"one\"\n\t],\n\t\"textures\" : \n\t[\n\t\t\"abc\","
                   "\n\t\t\"def\"\n\t]\n}"}}},
        UserCase{"NoAccount",
                 false,
                 {{"user_type", "legacy"},
                  {"auth_player_name", "Player"},
                  {"auth_uuid", "<random>"},
                  {"auth_xuid", ""},
                  {"auth_access_token", ""},
                  {"auth_session", "-"},
                  {"user_properties_map", "[]"},
                  {"user_properties", "{}"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArgumentSubstitutionsTest, ResolutionOfTheProfile) {
  // The resolution is optional and has to be created before its fields can be set.
  profile_.resolution.emplace();
  profile_.resolution->width = 1280;
  profile_.resolution->height = 720;
  const Substitutions values = build(LaunchUser());
  EXPECT_EQ(values.at("resolution_width"), "1280");
  EXPECT_EQ(values.at("resolution_height"), "720");
}

TEST_F(ArgumentSubstitutionsTest, GameDirectory) {
  const std::string work = home_.workDirectory().string();
  // Takes the place of the work directory, which is the default when the profile names none.
  profile_.gameDir = work + "/games/modded";
  EXPECT_EQ(build(LaunchUser()).at("game_directory"), work + "/games/modded");
  // Under a lock directory the game runs in its working directory, whatever the profile says.
  lockDir_ = work_;
  EXPECT_EQ(build(LaunchUser()).at("game_directory"), ".");
}

TEST_F(ArgumentSubstitutionsTest, VersionWithoutAssetsUsesLegacy) {
  // Without an assets id, "legacy" serves both as the index name and as the last part of the
  // assets path.
  configuration_.assets.reset();
  const Substitutions values = build(LaunchUser());
  EXPECT_EQ(values.at("assets_index_name"), "legacy");
  EXPECT_EQ(values.at("game_assets"), home_.workDirectory().string() + "/assets/virtual/legacy");
}

TEST_F(ArgumentSubstitutionsTest, TokenAndSessionGoOnTheScrubList) {
  const LaunchUser user = completeUser();
  (void)build(user);
  // The token is replaced wherever it stands in a text. The session contains the token, yet it
  // becomes a single "..." and not "token:...:" with the profile id after it, so the session is
  // scrubbed as a whole.
  EXPECT_EQ(SentryAPI::sanitize("a " + *user.accessToken + " b"), "a ... b");
  EXPECT_EQ(SentryAPI::sanitize(user.authSession()), "...");
}

}  // namespace
}  // namespace controller::quillmere_java

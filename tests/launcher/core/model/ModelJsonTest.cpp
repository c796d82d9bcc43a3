/*
 * Checks how the model records are read from JSON and written back through the reflection layer.
 * Text goes through one helper that reads it into a record and keeps the field errors, so a test
 * can compare both the values and the error paths. Reading needs the model types to be registered
 * first, which the fixture does before its tests run. Most cases concern the places where the JSON
 * form and the record differ: missing keys, optional members, enum names, shorthand forms that a
 * pre-read step rewrites, and numbers beyond 32 bits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonErrors.h"
#include "common/src/reflection/StructInfo.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/quillmere_java/GameVersionManifest.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

namespace qj = model::quillmere_java;
using json_test::jsonEq;
using json_test::parsed;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Reads JSON text into a record the way the file and method readers do, and keeps the errors.
class ModelJsonTest : public ::testing::Test {
 protected:
  // Runs before the first test of a suite. The parameterised suite below inherits it, so a run of
  // both suites registers the types more than once.
  static void SetUpTestSuite() { model::registerModelTypes(); }

  // Keys missing from the text leave the members of `value` as they were, so the result shows the
  // defaults of T unless a caller passes its own starting record.
  template <class T>
  T read(const std::string& text, T value = T{}) {
    Json::Value json = parsed(text);
    // The root names itself "file", which is why the expected error paths begin with that word.
    reflection::JsonErrors root([] { return std::string("file"); });
    reflection::fromJson(value, json, root);
    // The set is replaced and not extended, so errors_ describes the latest read and must be
    // checked before the next one.
    errors_ = root.errors();
    return value;
  }

  reflection::JsonErrorSet errors_;
};

TEST_F(ModelJsonTest, ResolutionStartsFrom854By480) {
  // A resolution object that is present starts from 854 by 480, and each key it has replaces one
  // side: a width of 1280 alone gives 1280 by 480. Without the object the optional stays unset.
  const auto partial = read<qj::QuillmereJavaConfiguration>(R"({"resolution":{"width":1280}})");
  ASSERT_TRUE(partial.resolution.has_value());
  EXPECT_EQ(partial.resolution->width, 1280u);
  EXPECT_EQ(partial.resolution->height, 480u);
  const auto empty = read<qj::QuillmereJavaConfiguration>(R"({"resolution":{}})");
  ASSERT_TRUE(empty.resolution.has_value());
  EXPECT_EQ(empty.resolution->width, 854u);
  EXPECT_EQ(empty.resolution->height, 480u);
  EXPECT_FALSE(read<qj::QuillmereJavaConfiguration>(R"({"name":"x"})").resolution.has_value());
  EXPECT_THAT(errors_, IsEmpty());
}

TEST_F(ModelJsonTest, PresentFalseOptionalKeepsItsKey) {
  const auto profile = read<qj::QuillmereJavaConfiguration>(R"({"logConfigIsXML":false})");
  // Optional members that are unset are left out, while one that holds false is written. Plain
  // strings are written even when empty, hence the three empty values.
  EXPECT_TRUE(jsonEq(reflection::toJson(profile),
                     parsed(R"({"lastUsed":"","logConfigIsXML":false,"name":"","type":""})")));
}

TEST_F(ModelJsonTest, ProfilesFileReadsSortModeByNameInAnyCase) {
  const auto file = read<qj::LauncherProfilesFile>(R"({"settings":{"profileSorting":"byname"}})");
  EXPECT_EQ(file.settings.profileSorting, qj::ConfigurationSortMode::ByName);
  EXPECT_TRUE(file.settings.enableReleases);  // members the file lacks keep their defaults
  EXPECT_THAT(file.profiles, IsEmpty());
  // The trailing blank is what makes this name invalid. Letter case is ignored but blanks are not
  // trimmed, and the member stays at ByLastPlayed.
  const auto bad = read<qj::LauncherProfilesFile>(R"({"settings":{"profileSorting":"ByName "}})");
  EXPECT_EQ(bad.settings.profileSorting, qj::ConfigurationSortMode::ByLastPlayed);
  EXPECT_THAT(errors_, ElementsAre(Pair("file.settings.profileSorting", "Invalid enum value")));
}

TEST_F(ModelJsonTest, ArgumentEntriesReadInAllThreeForms) {
  // An entry may be a bare string, an object whose value is one string, or an object whose value
  // is an array. Each of them ends up as a list of values with a possibly empty list of rules.
  const auto manifest = read<qj::GameVersionManifest>(R"({"arguments":{"game":[
      "--demo",
      {"rules":[{"action":"allow"}],"value":"--width"},
      {"value":["--height","${height}"]}]}})");
  EXPECT_THAT(errors_, IsEmpty());
  const auto& game = manifest.arguments.game;
  ASSERT_EQ(game.size(), 3u);
  EXPECT_THAT(game[0].value, ElementsAre("--demo"));
  EXPECT_THAT(game[0].rules, IsEmpty());
  EXPECT_THAT(game[1].value, ElementsAre("--width"));
  EXPECT_EQ(game[1].rules.size(), 1u);
  EXPECT_THAT(game[2].value, ElementsAre("--height", "${height}"));
  // Writing does not restore the shorthand: the bare "--demo" comes back as an object with empty
  // rules and a one-element array.
  EXPECT_TRUE(jsonEq(reflection::toJson(game[0]), parsed(R"({"rules":[],"value":["--demo"]})")));
}

// Start-up and the browser framework's application object both register the model types: the
// pre-read steps are then installed twice and read every form as before.
TEST_F(ModelJsonTest, RegisteringAgainLeavesReadingAsItWas) {
  // The fixture has already registered the types, so these counts are the baseline. If the second
  // call added a step, the sizes compared below would grow.
  const size_t argumentSteps = reflection::structInfo<qj::ArgumentDescriptor>().preReadHooks.size();
  const size_t manifestSteps =
      reflection::structInfo<qj::GameVersionManifestFile>().preReadHooks.size();
  model::registerModelTypes();
  EXPECT_EQ(reflection::structInfo<qj::ArgumentDescriptor>().preReadHooks.size(), argumentSteps);
  EXPECT_EQ(reflection::structInfo<qj::GameVersionManifestFile>().preReadHooks.size(),
            manifestSteps);
  const auto manifest = read<qj::GameVersionManifestFile>(R"({"minimumLauncherVersion":"21",
      "arguments":{"jvm":["-Xss1M",{"value":"-Dx"},{"value":["-a","-b"]}]}})");
  EXPECT_THAT(errors_, IsEmpty());
  EXPECT_EQ(manifest.minimumLauncherVersion, 21);
  const auto& jvm = manifest.arguments.jvm;
  ASSERT_EQ(jvm.size(), 3u);
  EXPECT_THAT(jvm[0].value, ElementsAre("-Xss1M"));
  EXPECT_THAT(jvm[1].value, ElementsAre("-Dx"));
  EXPECT_THAT(jvm[2].value, ElementsAre("-a", "-b"));
}

TEST_F(ModelJsonTest, ArgumentValueOfAnotherShapeIsAFieldError) {
  // A number is neither a string to be wrapped nor an array, so it reaches the field reader
  // unchanged. The error path includes the index of the entry.
  read<qj::ArgumentsDescriptor>(R"({"jvm":[{"value":3}]})");
  EXPECT_THAT(errors_, ElementsAre(Pair("file.jvm[0].value", "Expected array")));
}

// The pre-read steps match their keys exactly; only the field reader ignores letter case.
TEST_F(ModelJsonTest, PreReadStepsMatchTheirKeysExactly) {
  read<qj::ArgumentsDescriptor>(R"({"jvm":[{"VALUE":"-Dx"}]})");
  // The step that turns a lone string into an array looks for "value" and passes "VALUE" by. The
  // field reader does accept that key and finds a string where it needs an array. The path shows
  // the key as the file spells it.
  EXPECT_THAT(errors_, ElementsAre(Pair("file.jvm[0].VALUE", "Expected array")));
  errors_.clear();
  const auto manifest = read<qj::GameVersionManifestFile>(R"({"MinimumLauncherVersion":"21"})");
  EXPECT_THAT(errors_, ElementsAre(Pair("file.MinimumLauncherVersion", "Expected integer")));
  // The text "21" was not converted, so the member keeps its starting value of 0.
  EXPECT_EQ(manifest.minimumLauncherVersion, 0);
}

TEST_F(ModelJsonTest, RuleWithoutOsHasAnEmptyCondition) {
  const auto rule = read<qj::RuleDescriptor>(R"({"action":"DISALLOW"})");
  EXPECT_EQ(rule.action, qj::RuleAction::Disallow);
  // The condition is a plain member and not an optional one, so it exists without its key and is
  // written as an empty object.
  EXPECT_FALSE(rule.os.name || rule.os.version || rule.os.arch);
  // The action is read in any letter case but written with the enumerator's own spelling:
  // "DISALLOW" becomes "Disallow".
  EXPECT_TRUE(jsonEq(reflection::toJson(rule), parsed(R"({"action":"Disallow","os":{}})")));
  EXPECT_EQ(read<qj::RuleDescriptor>("{}").action, qj::RuleAction::Allow);
}

// Three cases differ here: without "downloads" the optional is unset, with an empty object the
// artifact exists with default values, and the classifiers inside it are optional again.
TEST_F(ModelJsonTest, LibraryDownloadsAreOptionalAndArtifactDefaults) {
  const auto plain = read<qj::LibraryDescriptor>(R"({"name":"g:a:1"})");
  EXPECT_FALSE(plain.downloads.has_value());
  EXPECT_THAT(plain.natives, IsEmpty());
  const auto noArtifact = read<qj::LibraryDescriptor>(R"({"name":"g:a:1","downloads":{}})");
  ASSERT_TRUE(noArtifact.downloads.has_value());
  EXPECT_EQ(noArtifact.downloads->artifact.sha1, "");
  EXPECT_EQ(noArtifact.downloads->artifact.size, 0u);
  EXPECT_FALSE(noArtifact.downloads->classifiers.has_value());
  // The chosen native classifier is no part of the file.
  auto resolved = plain;
  resolved.nativeClassifier = "natives-linux";
  EXPECT_FALSE(reflection::toJson(resolved).isMember("nativeClassifier"));
}

// The sizes are chosen so that a cut to 32 bits would show. 4294967297 is 2^32 + 1 and would
// become 1, and 8589934592 is 2^33 and would become 0.
TEST_F(ModelJsonTest, SizesAbove32BitsRoundTrip) {
  const auto manifest = read<qj::GameVersionManifest>(
      R"({"assetIndex":{"id":"5","size":4294967297,"totalSize":8589934592,"sha1":"x","url":"u"},
          "downloads":{"client":{"size":6000000000}}})");
  EXPECT_THAT(errors_, IsEmpty());
  ASSERT_TRUE(manifest.assetIndex.has_value());
  EXPECT_EQ(manifest.assetIndex->size, 4294967297u);
  EXPECT_EQ(manifest.assetIndex->totalSize, 8589934592u);
  EXPECT_EQ(manifest.assetIndex->id, "5");
  EXPECT_EQ(manifest.downloads->at("client").size, 6000000000u);
  const Json::Value written = reflection::toJson(manifest);
  EXPECT_EQ(written["assetIndex"]["totalSize"].asUInt64(), 8589934592u);
  EXPECT_EQ(written["downloads"]["client"]["size"].asUInt64(), 6000000000u);
}

TEST_F(ModelJsonTest, IssuesReadAsASet) {
  const auto info = read<qj::GameVersionInfo>(
      R"({"issues":["modded","needs_download","modded"],"status":"Ready","id":"1.0"})");
  // The repeated "modded" is stored once. The order is that of the set and not of the file, where
  // "modded" comes first.
  EXPECT_THAT(info.issues,
              ElementsAre(qj::GameVersionIssue::needs_download, qj::GameVersionIssue::modded));
  EXPECT_EQ(info.status, qj::GameVersionStatus::Ready);
  EXPECT_EQ(info.id, "1.0");  // a key of the base record
}

struct MinimumVersionCase {
  const char* name;
  const char* json;
  int32_t expected;
  // Tells whether the read is expected to finish without field errors.
  bool readable;
};

// Inherits the registration and the read helper, and adds one table row per test.
class MinimumLauncherVersionTest : public ModelJsonTest,
                                   public ::testing::WithParamInterface<MinimumVersionCase> {};

TEST_P(MinimumLauncherVersionTest, TextualValueIsConverted) {
  const auto file = read<qj::GameVersionManifestFile>(GetParam().json);
  EXPECT_EQ(file.minimumLauncherVersion, GetParam().expected);
  EXPECT_EQ(errors_.empty(), GetParam().readable);
}

// Leading blanks, one sign and the digits after it are converted and the tail is dropped, so
// "21beta" gives 21 and "  -4" gives -4. Text without a usable number is an error and leaves 0.
// The same goes for 99999999999, which exceeds the 32-bit maximum of 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinimumLauncherVersionTest,
    ::testing::Values(
        MinimumVersionCase{"Number", R"({"minimumLauncherVersion":21})", 21, true},
        MinimumVersionCase{"Text", R"({"minimumLauncherVersion":"21"})", 21, true},
        MinimumVersionCase{"TextWithTail", R"({"minimumLauncherVersion":"21beta"})", 21, true},
        MinimumVersionCase{"BlanksAndSign", R"({"minimumLauncherVersion":"  -4"})", -4, true},
        MinimumVersionCase{"PlusSign", R"({"minimumLauncherVersion":"+7"})", 7, true},
        MinimumVersionCase{"NoNumber", R"({"minimumLauncherVersion":"new"})", 0, false},
        MinimumVersionCase{"TwoSigns", R"({"minimumLauncherVersion":"+-7"})", 0, false},
        MinimumVersionCase{"Beyond32Bits", R"({"minimumLauncherVersion":"99999999999"})", 0,
                           false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelJsonTest, SettingsFieldErrors) {
  read<model::LauncherSettings>(R"({"deviceId":-1})");
  // A negative number has the right kind but not the right range, so its message differs from the
  // one for text below.
  EXPECT_THAT(errors_, ElementsAre(Pair("file.deviceId", "Value out of range")));
  read<model::LauncherSettings>(R"({"deviceId":"x"})");
  EXPECT_THAT(errors_, ElementsAre(Pair("file.deviceId", "Expected non-negative integer")));
  const auto settings = read<model::LauncherSettings>(R"({"updateStrategy":"SNAPSHOTS"})");
  EXPECT_EQ(settings.updateStrategy, lanyte::SelectionStrategy::SNAPSHOTS);
  model::LauncherSettings experiment;
  experiment.updateStrategy = lanyte::SelectionStrategy::CONTROLLED_EXPERIMENT;
  // The largest 64-bit value does not fit a signed integer, so the round trip fails if the writer
  // goes through a signed type.
  experiment.deviceId = std::numeric_limits<uint64_t>::max();
  const Json::Value written = experiment.toJson();
  EXPECT_EQ(written["updateStrategy"], "CONTROLLED_EXPERIMENT");
  EXPECT_EQ(written["deviceId"].asUInt64(), std::numeric_limits<uint64_t>::max());
}

TEST_F(ModelJsonTest, ProductUpdateWritesOnlyThePresentSizes) {
  model::ProductUpdate update;
  update.isRepair = true;
  // The three sizes are unset and leave no key behind, not even a null.
  EXPECT_TRUE(jsonEq(reflection::toJson(update), parsed(R"({"isRepair":true})")));
  // Five thousand million is beyond 32 bits in either sign, and the delta has to keep its minus
  // sign.
  const auto read_back = read<model::ProductUpdate>(
      R"({"storageDelta":-5000000000,"storageUsedAfter":5000000000,"isRepair":false})");
  EXPECT_EQ(read_back.storageDelta, -5000000000);
  EXPECT_EQ(read_back.storageUsedAfter, 5000000000u);
  EXPECT_FALSE(read_back.storageUsedNow.has_value());
}

TEST_F(ModelJsonTest, UnnamedEnumValuesAreWrittenAsInvalid) {
  model::GameInstance instance;
  // An enum variable can hold a number that has no enumerator. The writer then puts "INVALID" in
  // place of a name.
  instance.state = static_cast<model::GameInstanceState>(11);
  EXPECT_EQ(reflection::toJson(instance)["state"], "INVALID");
  model::Product product;
  product.state = static_cast<model::ProductState>(2);
  EXPECT_EQ(reflection::toJson(product)["state"], "INVALID");
}

TEST_F(ModelJsonTest, GameInstanceWithErrorsAndCrash) {
  model::GameInstance instance;
  instance.errors.push_back(model::LaunchError(model::LaunchErrors::JAVA_MISSING));
  instance.errors.back().addDetails("no runtime").addData("k", "v");
  instance.crash.emplace();
  instance.crash->exitCode = -1;
  // The JSON is made from a copy, so the errors and the crash record must survive copying as well.
  const model::GameInstance copy = instance;
  // The error omits its unset URL, name and file, while the crash record writes its empty strings.
  // The exit code is signed and stays -1.
  EXPECT_TRUE(jsonEq(reflection::toJson(copy), parsed(R"({
      "crash":{"crashReport":"","crashReportFile":"","exitCode":-1,"versionId":""},
      "errors":[{"data":{"k":"v"},"details":"no runtime","error":"JAVA_MISSING"}],
      "id":0,"state":"Waiting"})")));
}

}  // namespace

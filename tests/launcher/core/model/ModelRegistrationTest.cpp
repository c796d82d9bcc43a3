/*
 * Checks the type descriptions that reflection keeps for the model records: field keys in member
 * order, base links, kinds and pre-read hooks. registerModelTypes fills them before the fixture's
 * tests run, and later constructions, copies or moves of a record must not add fields again. The
 * remaining tests look at live objects: the model catalogue with its event names, the defaults and
 * copying of the profile settings, and an environment name read from the shared launcher settings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "common/src/reflection/StructInfo.h"
#include "common/src/reflection/TypeInfo.h"
#include "launcher/core/model/FranchiseServicesEnvironment.h"
#include "launcher/core/model/LaunchError.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/ModelInfo.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/launcher/core/model/FieldKeys.h"

namespace {

namespace qj = model::quillmere_java;
using model_test::fieldKeys;
using ::testing::ElementsAre;

class ModelRegistrationTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the fixture, so the descriptions exist
  // even for types that no test has constructed.
  static void SetUpTestSuite() { model::registerModelTypes(); }
};

TEST_F(ModelRegistrationTest, FieldsAreRegisteredOnceInMemberOrder) {
  const std::vector<std::string> expected = {"error", "file", "url", "details", "name", "data"};
  EXPECT_EQ(fieldKeys<model::LaunchError>(), expected);
  // Further constructions, a copy and a move must leave the list at six keys. If they registered
  // again, "error" and the rest would appear twice.
  model::LaunchError another(model::LaunchErrors::CANT_RUN_JAVA);
  model::LaunchError copy = another;
  model::LaunchError moved = std::move(copy);
  EXPECT_EQ(fieldKeys<model::LaunchError>(), expected);
  EXPECT_EQ(fieldKeys<model::LauncherSettings>(),
            (std::vector<std::string>{"formatVersion", "deviceId", "locale", "channel",
                                      "customChannels", "updateStrategy", "productLibraryDir",
                                      "quillmereServicesEnvironment", "varnokApiEnvironment",
                                      "franchiseServicesEnvironment", "torvanelSettings",
                                      "debugGPU", "disableGPU", "useArm64JreIfSupported"}));
}

// Inherited keys are not repeated in the derived record but reached through base. GameVersionInfo
// leads to GameVersionManifest and then to GameVersionDescriptor, so code that needs all keys has
// to walk the chain.
TEST_F(ModelRegistrationTest, ExtendingRecordsHoldOnlyTheirOwnFields) {
  EXPECT_THAT(fieldKeys<qj::GameVersionInfo>(),
              ElementsAre("status", "hasManifest", "manifestHash", "issues"));
  // Comparing addresses works because structInfo gives one shared description per type.
  EXPECT_EQ(reflection::structInfo<qj::GameVersionInfo>().base,
            &reflection::structInfo<qj::GameVersionManifest>());
  EXPECT_EQ(reflection::structInfo<qj::GameVersionManifest>().base,
            &reflection::structInfo<qj::GameVersionDescriptor>());
  EXPECT_THAT(fieldKeys<qj::AssetIndexDescriptor>(), ElementsAre("totalSize"));
  EXPECT_EQ(reflection::structInfo<qj::AssetIndexDescriptor>().base,
            &reflection::structInfo<qj::GameFileDownloadable>());
  EXPECT_EQ(reflection::structInfo<qj::GameFileDownloadable>().base,
            &reflection::structInfo<lanyte::Downloadable>());
  EXPECT_THAT(fieldKeys<qj::LibraryDescriptor>(),
              ElementsAre("name", "downloads", "natives", "extract", "rules", "url"));
}

TEST_F(ModelRegistrationTest, EveryCatalogueModelIsDescribed) {
  EXPECT_EQ(reflection::typeInfo<model::ModelInfo>().kind, reflection::TypeKind::Struct);
  EXPECT_EQ(reflection::typeInfo<qj::GameVersions>().kind, reflection::TypeKind::Struct);
  // The container has a description of its own, apart from that of the enum it holds.
  EXPECT_EQ(reflection::typeInfo<std::set<qj::GameVersionIssue>>().kind,
            reflection::TypeKind::Set);
  EXPECT_EQ(reflection::typeInfo<qj::ConfigurationSortMode>().kind, reflection::TypeKind::Enum);
  // The string flag and the hooks belong to the struct's description, so a comparison of field
  // keys would not notice if they were lost.
  EXPECT_TRUE(reflection::structInfo<qj::ArgumentDescriptor>().acceptsString);
  EXPECT_FALSE(reflection::structInfo<qj::ArgumentDescriptor>().preReadHooks.empty());
  EXPECT_FALSE(reflection::structInfo<qj::GameVersionManifestFile>().preReadHooks.empty());
}

TEST(ModelInfoTest, NamesTheSixteenModelsAndTheirEvents) {
  const model::ModelInfo info;
  ASSERT_EQ(info.modelNames.size(), 16u);
  EXPECT_EQ(info.modelNames.front(), "modelInfo");
  EXPECT_EQ(info.modelNames.back(), "treatmentTags");
  ASSERT_EQ(info.modelEventMap.size(), 16u);
  // For example, "treatmentTags" must map to "coreEvent.treatmentTags". The lookup with at throws
  // on a missing name, and the equal sizes leave no room for extra events.
  for (const std::string& name : info.modelNames)
    EXPECT_EQ(info.modelEventMap.at(name), "coreEvent." + name);
  // A second object must hold the same 16 names, not a list that grows with each construction.
  const model::ModelInfo second;
  EXPECT_EQ(second.modelNames, info.modelNames);
  EXPECT_THAT(fieldKeys<model::ModelInfo>(), ElementsAre("modelNames", "modelEventMap"));
}

TEST(ProfilesFileSettingsTest, DefaultsAndMovesThatCopy) {
  // A move constructor that may throw also makes std::vector copy the elements of a copyable type
  // when it grows.
  static_assert(!std::is_nothrow_move_constructible_v<qj::ProfilesFileSettings>,
                "a move of the settings block is a copy");
  const qj::LauncherProfilesFile file;
  EXPECT_EQ(file.settings.profileSorting, qj::ConfigurationSortMode::ByLastPlayed);
  EXPECT_TRUE(file.settings.enableAnalytics && file.settings.crashAssistance &&
              file.settings.enableReleases);
  EXPECT_FALSE(file.settings.showMenu || file.settings.keepLauncherOpen ||
               file.settings.showGameLog || file.settings.enableAdvanced ||
               file.settings.enableSnapshots || file.settings.enableHistorical ||
               file.settings.soundOn);
  qj::ProfilesFileSettings source;
  source.locale = "de-de";
  // The source must keep its locale afterwards. With a real move its string would typically be
  // left empty, and code that still reads the source would see the change.
  qj::ProfilesFileSettings target = std::move(source);
  EXPECT_EQ(source.locale, "de-de");
  EXPECT_EQ(target.locale, "de-de");
}

// The settings are shared across the program, so the test resets the field at its end. Otherwise
// "stage 2" would leak into tests that run later.
TEST(FranchiseServicesEnvironmentTest, ProdUnlessTheSettingsNameOne) {
  int passes = 0;
  // Passing false means no call at subscription time: the single write below must bring the count
  // to 1, not 2. The count is checked before the final reset, which is another write.
  auto handle = model::LauncherSettings::subscribe([&](const auto&) { ++passes; }, false);
  EXPECT_EQ(getFranchiseServicesEnvironment(), "prod");
  { model::LauncherSettings::WriteAccess().get().franchiseServicesEnvironment = "stage 2"; }
  EXPECT_EQ(getFranchiseServicesEnvironment(), "stage 2");
  EXPECT_EQ(passes, 1);  // reading marks nothing
  { model::LauncherSettings::WriteAccess().get().franchiseServicesEnvironment.reset(); }
}

}  // namespace

/*
 * Guards the JSON form of the launcher's models by comparing default-constructed records with
 * checked-in golden files. A table pairs a file name with a function that builds the JSON through
 * reflection, and one parameterized test parses the file and compares the two values. A second
 * test puts the toJson() of three persisted records against the same files, so both ways of
 * writing must agree. A field that is added, renamed or given another default therefore needs its
 * golden file changed too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/src/reflection/JsonConversion.h"
#include "tests/support/json/JsonTestSupport.h"
#include "launcher/core/model/Constants.h"
#include "launcher/core/model/Credits.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LaunchError.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/MSIPatch.h"
#include "launcher/core/model/ModelInfo.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/model/Versions.h"
#include "launcher/core/model/Volumes.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/MSStoreLauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/Skins.h"
#include "launcher/core/model/quillmere_java/Users.h"

namespace {

namespace qj = model::quillmere_java;

// The JSON form of a default-constructed record.
template <class T>
Json::Value defaultJson() {
  // The braces value-initialize the record, so a plain member without an initializer of its own is
  // zero and not indeterminate.
  return reflection::toJson(T{});
}

struct GoldenCase {
  const char* file;  // golden/<file>.json
  // Holds a function and not a finished value, so the record is built when its test runs and not
  // while the table is being registered.
  std::function<Json::Value()> written;
};

Json::Value readGolden(const std::string& name) {
  std::ifstream stream(std::string(QUILL_MODEL_GOLDEN_DIR) + "/" + name + ".json");
  // An ASSERT cannot be used in a function that returns a value. After a missing file the function
  // goes on with empty text, and this message names the file.
  EXPECT_TRUE(stream.good()) << "missing golden file " << name;
  std::ostringstream text;
  text << stream.rdbuf();
  return json_test::parsed(text.str());
}

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, DefaultValueIsWrittenAsChecked) {
  // Parsed values compare equal whatever the key order of the text.
  EXPECT_TRUE(json_test::jsonEq(GetParam().written(), readGolden(GetParam().file)));
}

// A row is named after its golden file, which can differ from the type: "downloads" holds a
// DownloadQueue and "configurationData" a LauncherProfilesFile. The name also becomes the test's
// name, so it may contain only letters, digits and underscores, and it must not occur twice.
INSTANTIATE_TEST_SUITE_P(
    Models, GoldenTest,
    ::testing::Values(
        // The synced models, in catalogue order.
        GoldenCase{"modelInfo", defaultJson<model::ModelInfo>},
        GoldenCase{"downloads", defaultJson<model::DownloadQueue>},
        GoldenCase{"gameVersions", defaultJson<qj::GameVersions>},
        GoldenCase{"gameInstances", defaultJson<model::GameInstances>},
        GoldenCase{"versions", defaultJson<model::Versions>},
        GoldenCase{"credits", defaultJson<Credits>},
        GoldenCase{"constants", defaultJson<model::Constants>},
        GoldenCase{"configurationData", defaultJson<qj::LauncherProfilesFile>},
        GoldenCase{"users", defaultJson<qj::Users>},
        GoldenCase{"launcherSettings", defaultJson<model::LauncherSettings>},
        GoldenCase{"systemInfo", defaultJson<model::SystemInfo>},
        GoldenCase{"productInfo", defaultJson<model::ProductInfo>},
        GoldenCase{"skins", defaultJson<qj::Skins>},
        GoldenCase{"volumes", defaultJson<model::Volumes>},
        GoldenCase{"msiPatch", defaultJson<model::MSIPatch>},
        GoldenCase{"treatmentTags", defaultJson<model::TreatmentTags>},
        // Element and file records.
        GoldenCase{"launchError", defaultJson<model::LaunchError>},
        GoldenCase{"gameInstance", defaultJson<model::GameInstance>},
        GoldenCase{"downloadQueueEntry", defaultJson<model::DownloadQueueEntry>},
        GoldenCase{"product", defaultJson<model::Product>},
        GoldenCase{"productUpdate", defaultJson<model::ProductUpdate>},
        GoldenCase{"launcherProfile", defaultJson<qj::QuillmereJavaConfiguration>},
        GoldenCase{"resolution", defaultJson<qj::Resolution>},
        GoldenCase{"user", defaultJson<qj::User>},
        GoldenCase{"skin", defaultJson<qj::Skin>},
        GoldenCase{"gameVersionInfo", defaultJson<qj::GameVersionInfo>},
        GoldenCase{"msStoreLauncherProfilesFile", defaultJson<qj::MSStoreLauncherProfilesFile>}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.file); });

// The persisted records write the same form through their own operation.
TEST(GoldenTest, PersistedRecordsWriteTheirReflectedForm) {
  // The golden files are the ones used in the table above. A toJson() that left out a field or
  // wrote it differently from reflection would pass there and fail here.
  EXPECT_TRUE(
      json_test::jsonEq(model::LauncherSettings().toJson(), readGolden("launcherSettings")));
  EXPECT_TRUE(json_test::jsonEq(model::TreatmentTags().toJson(), readGolden("treatmentTags")));
  EXPECT_TRUE(
      json_test::jsonEq(qj::LauncherProfilesFile().toJson(), readGolden("configurationData")));
}

}  // namespace

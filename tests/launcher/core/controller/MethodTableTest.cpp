/*
 * Holds the launcher controller to a written contract: which methods it offers, which structs they
 * take and return, and which of them run on a worker. One test registers the methods of an
 * inactive controller and compares each record with a hand-kept table, resolving the record's type
 * descriptions to struct names. The parameterized test then sends parameter texts through real
 * calls and compares the error name and the result text. The first test looks only at signatures
 * and runs no method, while the second covers how texts are read.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "common/src/reflection/TypeDetails.h"
#include "common/src/reflection/TypeInfo.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/MethodInfo.h"
#include "tests/launcher/core/controller/ControllerTestBase.h"

namespace controller {
namespace {

// name -> (parameter struct, result struct, worker); "" for no struct.
using Signature = std::tuple<std::string, std::string, bool>;

// Built on first use and kept until the program ends, so iterators and references into it stay
// valid throughout a test. A method that is added or changed needs its row edited here by hand,
// and the two totals in the test below may need to follow.
const std::map<std::string, Signature>& expectedSignatures() {
  static const std::map<std::string, Signature> table = {
      {"checkForUpdates", {"", "BoolResult", true}},
      {"openDirectory", {"PathParameter", "", false}},
      {"openFile", {"PathParameter", "", false}},
      {"sanitizeCrashFile", {"PathParameter", "", false}},
      {"extractFile", {"ExtractParams", "", false}},
      {"getAvailableSpace", {"PathParameter", "AvailableSpaceResult", false}},
      {"clearInstance", {"InstanceReference", "", false}},
      {"showLog", {"InstanceReference", "", false}},
      {"closeMainWindow", {"", "", false}},
      {"getStore", {"KeyParam", "OptStringResult", false}},
      {"setStore", {"KeyValueParam", "", false}},
      {"clearStore", {"KeyParam", "", false}},
      {"setLocale", {"StringParameter", "", false}},
      {"setChannel", {"StringParameter", "", false}},
      {"setDisableGPU", {"BoolParameter", "", false}},
      {"setUseArm64Jre", {"BoolParameter", "", false}},
      {"setVolume", {"VolumeParams", "", false}},
      {"getAvailableVolumeSpace", {"VolumeParams", "AvailableSpaceResult", true}},
      {"installMSIPatch", {"", "BoolResult", false}},
      {"onInternetStateChange", {"OnInternetStateChangeParams", "", false}},
      {"gamecoreLauncherInstallState", {"", "GamecoreClientInstallResult", false}},
      {"launchGamecoreLauncher", {"", "", false}},
      {"openPlatformReviewDialog", {"", "", true}},
      {"reportLatency", {"ReportLatencyParams", "", false}},
      {"getCommunityVotes", {"CommunityVotes", "CommunityVotes", true}},
      {"setCommunityVotes", {"CommunityVotes", "", true}},
      {"loginWithCredentials", {"LoginWithCredentialsParams", "Account", true}},
      {"loginWithXbox", {"", "Account", true}},
      {"logoutAccount", {"AccountIdParams", "", true}},
      {"getAccountData", {"GetAccountDataParams", "AccountData", true}},
      {"setInternetState", {"SetInternetStateDataParams", "", true}},
      {"switchAccount", {"AccountIdParams", "Account", true}},
      {"createQuillmereProfile", {"ProfileNameParams", "", true}},
      {"profileNameAvailable", {"ProfileNameParams", "QuillmereProfileAvailability", true}},
      {"cleanUnusedSecureTokens", {"", "", true}},
      {"updateForcedMigrationStates", {"", "", true}},
      {"createConfiguration", {"ConfigurationData", "ConfigurationInfo", false}},
      {"duplicateConfiguration", {"ConfigurationReference", "ConfigurationInfo", false}},
      {"deleteConfiguration", {"ConfigurationReference", "ConfigurationReference", false}},
      {"updateConfiguration", {"ConfigurationInfo", "ConfigurationReference", false}},
      {"downloadConfiguration", {"ConfigurationDownloadParams", "", true}},
      {"updateConfigurationData", {"SettingsUpdate", "", false}},
      {"requestFullVersionInfo", {"VersionIdParam", "GameVersionInfo", true}},
      {"getCapes", {"ProfileIdParameter", "Capes", true}},
      {"saveSkin", {"SkinData", "Skin", false}},
      {"deleteSkin", {"SkinReference", "", false}},
      {"getActiveSkin", {"ProfileIdParameter", "Skin", true}},
      {"activateSkin", {"ActivateSkinParams", "", true}},
      {"launchProduct", {"ProductParams", "", true}},
      {"installProduct", {"ProductInstallParams", "", true}},
      {"removeProduct", {"ProductRemovalParams", "", true}},
      {"updateProductInfo", {"ProductParams", "", false}},
      {"repairProduct", {"ProductParams", "", true}},
      {"pauseDownload", {"DownloadEntryParams", "", false}},
      {"resumeDownload", {"DownloadEntryParams", "", true}},
      {"cancelDownload", {"DownloadEntryParams", "", true}},
      {"setProductLibraryDir", {"DirParam", "", false}},
  };
  return table;
}

// Gives "" for void, to match the empty strings in the table. Struct detail is asked for only
// after that case is out of the way. The kind check is an EXPECT because GoogleTest's ASSERT
// macros need a function that returns void.
std::string structName(const reflection::TypeInfo* type) {
  if (reflection::describes<void>(*type))
    return "";
  EXPECT_EQ(type->kind, reflection::TypeKind::Struct);
  return type->detailAs<reflection::StructTypeInfo>().name();
}

class MethodTableTest : public ControllerTestBase {};

// The renderer's controller is inactive: no manager, no file, and still every method name, so
// that the page gets every wrapper.
TEST_F(MethodTableTest, AnInactiveControllerListsAllFiftySevenMethodsWithTheirSignatures) {
  auto inactive = std::make_shared<LauncherController>(real_, dir_, std::nullopt, std::nullopt,
                                                       nullptr, nullptr, nullptr, nullptr, false);
  inactive->registerMethods();
  const auto methods = inactive->getMethods();
  // Together with the lookup in the loop this compares both ways: 57 differently named records
  // that each find a row use up all 57 rows, so a method that has gone missing shows as a wrong
  // size.
  ASSERT_EQ(methods.size(), 57u);
  int workers = 0;
  for (const auto& method : methods) {
    const auto expected = expectedSignatures().find(method->name);
    // Fatal, because the next line dereferences expected, which must not be the end iterator.
    ASSERT_NE(expected, expectedSignatures().end()) << method->name;
    const auto& [parameter, result, worker] = expected->second;
    EXPECT_EQ(structName(method->parameterType), parameter) << method->name;
    EXPECT_EQ(structName(method->resultType), result) << method->name;
    EXPECT_EQ(method->runsOnWorker(), worker) << method->name;
    workers += method->runsOnWorker() ? 1 : 0;
  }
  // The loop has compared each row already, so this catches an edit that changes a method and its
  // row together: moving one method off the worker gives 25.
  EXPECT_EQ(workers, 26);
  EXPECT_TRUE(list(dir_).empty()) << "an inactive controller writes nothing";
  EXPECT_FALSE(inactive->hasActiveGame());
}

// The method and parameters fields go into the call, error and result are what must come back, and
// name only labels the case.
struct ParameterCase {
  const char* name;
  const char* method;
  const char* parameters;
  const char* error;  // "" for success
  const char* result;
};

void PrintTo(const ParameterCase& c, std::ostream* out) {
  *out << c.name;
}

class MethodParameterTest : public ControllerTestBase,
                            public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(MethodParameterTest, ParametersReadAsTheSignaturesSay) {
  makeController();
  const ParameterCase& c = GetParam();
  const MethodAnswer answer = call(c.method, c.parameters);
  // A missing error becomes an empty string, to match the "" of a successful row. The conditional
  // yields a std::string, so the comparison goes by text and not by pointer.
  EXPECT_EQ(answer.error ? std::string(answer.error->errorCodeName()) : "", c.error);
  // Checked for failures too, since a failed call must leave the result empty. Where error and
  // result are both empty, the method ran and had nothing to return.
  EXPECT_EQ(answer.result, c.result);
}

// The rows come in contrasts. A key too many lets setLocale run, while a repeated key fails
// setChannel. A bare string is read by deleteConfiguration, which gets as far as
// NO_SUCH_CONFIGURATION, but the same form fails to parse for setChannel. An empty object is
// enough for setDisableGPU, and for clearInstance it also parses, with the failure coming from the
// method itself. A store key without a value answers {} and not an error, and an install state is
// written as its name, not a number.
INSTANTIATE_TEST_SUITE_P(
    Signatures, MethodParameterTest,
    ::testing::Values(
        ParameterCase{"GetStoreOfAnEmptyKeyHasNoValue", "getStore", R"({"key":"k"})", "", "{}"},
        ParameterCase{"ClearInstanceWithoutIdReadsZero", "clearInstance", "{}", "REQUEST_FAILED",
                      ""},
        ParameterCase{"SetDisableGpuWithoutValue", "setDisableGPU", "{}", "", ""},
        ParameterCase{"SetLocaleWithAKeyMoreRuns", "setLocale", R"({"value":"x","y":1})", "",
                      ""},
        ParameterCase{"NegativeRespCode", "reportLatency", R"({"respCode":-1})",
                      "FAILED_TO_PARSE_PARAMS", ""},
        ParameterCase{"InstallStateByName", "gamecoreLauncherInstallState", "{}", "",
                      R"({"installState":"NotSupported"})"},
        ParameterCase{"CloseMainWindowAnswersEmptyText", "closeMainWindow", "{}", "", ""},
        ParameterCase{"LetterCaseCounts", "CloseMainWindow", "{}", "MISSING_CONTROLLER_METHOD",
                      ""},
        ParameterCase{"DuplicateKey", "setChannel", R"({"value":"a","value":"b"})",
                      "FAILED_TO_PARSE_PARAMS", ""},
        ParameterCase{"ConfigurationReferenceAsString", "deleteConfiguration", R"("abc")",
                      "NO_SUCH_CONFIGURATION", ""},
        ParameterCase{"StringForAnObjectElsewhere", "setChannel", R"("beta")",
                      "FAILED_TO_PARSE_PARAMS", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace controller

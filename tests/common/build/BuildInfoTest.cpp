/*
 * Checks the settings compiled into the build, the names derived from them and the replacement of
 * the build and address records by tests. The form tests read the live record through buildInfo(),
 * while the tests of derived names change a local copy. Both records are shared by the whole
 * process, so each test that replaces one puts the previous record back before it ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"

namespace {

// The member pointer lets one test body read whichever string field a case names. A new setting
// needs just another row below.
struct FormCase {
  const char* name;
  std::string BuildInfo::*field;
  const char* pattern;
};

class BuildInfoFormTest : public ::testing::TestWithParam<FormCase> {};

// Whatever a build sets, each value keeps the form its readers rely on (the build refuses to
// configure otherwise, and this catches a template that maps a setting to the wrong field).
// Names a build may choose freely are only required to be there.
TEST_P(BuildInfoFormTest, BuildSettingHasItsForm) {
  const std::string& value = buildInfo().*GetParam().field;
  // MatchesRegex has to match the whole value, so a commit hash of 39 digits fails as surely as
  // one of 41.
  EXPECT_THAT(value, ::testing::MatchesRegex(GetParam().pattern));
}

INSTANTIATE_TEST_SUITE_P(
    Fields,
    BuildInfoFormTest,
    ::testing::Values(
        FormCase{"version", &BuildInfo::version, R"([0-9]+\.[0-9]+\.[0-9]+)"},
        FormCase{"buildTime", &BuildInfo::buildTime,
                 R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)"},
        FormCase{"commitHash", &BuildInfo::commitHash, "[0-9a-f]{40}"},
        FormCase{"productId", &BuildInfo::productId, ".+"},
        FormCase{"metadataBaseUrl", &BuildInfo::metadataBaseUrl, "https?://[^/]+/v1/products"},
        FormCase{"crashReportHost", &BuildInfo::crashReportHost, "[^/:]+(:[0-9]+)?"},
        FormCase{"crashReportProjectId", &BuildInfo::crashReportProjectId, "[0-9]+"},
        FormCase{"crashReportPublicKey", &BuildInfo::crashReportPublicKey, "[0-9a-f]{32}"},
        FormCase{"accountAuthUrl", &BuildInfo::accountAuthUrl, "https?://[^/]+.*"},
        FormCase{"accountAuthStagingUrl", &BuildInfo::accountAuthStagingUrl, "https?://[^/]+.*"},
        FormCase{"updateComponentOverride", &BuildInfo::updateComponentOverride, ".*"},
        FormCase{"updateComponent", &BuildInfo::updateComponent, ".+"},
        FormCase{"updateManifestUrl", &BuildInfo::updateManifestUrl, "https?://[^/]+.*"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildInfoTest, TheRecordIsTheBuildSettingsUntilATestReplacesIt) {
  // Holds only while no earlier test has left a replacement in place.
  EXPECT_EQ(buildInfo().commitHash, BuildInfo::fromBuildSettings().commitHash);
  EXPECT_EQ(buildInfo().metadataBaseUrl, BuildInfo::fromBuildSettings().metadataBaseUrl);

  BuildInfo fake = buildInfo();
  fake.metadataBaseUrl = "http://127.0.0.1:1/v1/products";
  fake.productId = "other";
  // The setter returns the record it replaced, which is both checked here and used for restoring.
  const BuildInfo previous = setBuildInfoForTesting(fake);
  // Read while the fake is active: fromBuildSettings() must still give the compiled value and not
  // "other".
  const std::string built = BuildInfo::fromBuildSettings().productId;
  EXPECT_EQ(previous.productId, built);
  EXPECT_EQ(buildInfo().metadataBaseUrl, "http://127.0.0.1:1/v1/products");
  EXPECT_EQ(buildInfo().workDirectorySuffix(), ".other");

  // Restores the shared record; the two checks after it show that the suffix follows the product
  // id back as well.
  setBuildInfoForTesting(previous);
  EXPECT_EQ(buildInfo().productId, built);
  EXPECT_EQ(buildInfo().workDirectorySuffix(), "." + built);
}

struct ComponentCase {
  const char* override;
  const char* expected;
};

class UpdateComponentTest : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(UpdateComponentTest, OverrideWinsWhenFilled) {
  BuildInfo info = BuildInfo::fromBuildSettings();
  // A fixed component name keeps the expectation independent of what this build was configured
  // with.
  info.updateComponent = "launcher-core-ado";
  info.updateComponentOverride = GetParam().override;
  EXPECT_EQ(info.updateComponentName(), GetParam().expected);
}

// Covers both branches: an empty override falls back to "launcher-core-ado", a filled one replaces
// it.
INSTANTIATE_TEST_SUITE_P(Overrides,
                         UpdateComponentTest,
                         ::testing::Values(ComponentCase{"", "launcher-core-ado"},
                                           ComponentCase{"launcher-core-beta",
                                                         "launcher-core-beta"}));

TEST(BuildInfoTest, CrashReportReleaseNameCarriesTheVersion) {
  BuildInfo info = BuildInfo::fromBuildSettings();
  info.version = "2.3.240";
  EXPECT_EQ(info.crashReportReleaseName(), "launcher-core@2.3.240");
}

// Only path endings are compared because the hosts may differ between builds. The second half
// replaces one address, reads it back through the accessor and restores the record, comparing it
// with the build settings at the end.
TEST(ServiceAddressesTest, AddressesHaveTheirPathsAndCanBeRepointed) {
  const ServiceAddresses& addresses = serviceAddresses();
  EXPECT_TRUE(addresses.experimentationEndpoint.ends_with("/ab"));
  EXPECT_TRUE(addresses.discoveryUrl.ends_with("/api/v1.0/discovery/QuillmereMX/builds/1.18.12"));
  EXPECT_TRUE(addresses.discoveryStagingUrl.ends_with("/api/v1.0/discovery/web/builds/1.0.0.0"));
  EXPECT_TRUE(addresses.servicesApiBaseUrl.ends_with("/"));
  EXPECT_FALSE(addresses.playFabBaseUrl.empty());

  // A copy is changed, so the other addresses keep their values while the fake is active.
  ServiceAddresses fake = addresses;
  fake.discoveryUrl = "http://127.0.0.1:2/api/v1.0/discovery/QuillmereMX/builds/1.18.12";
  const ServiceAddresses previous = setServiceAddressesForTesting(fake);
  EXPECT_EQ(serviceAddresses().discoveryUrl, fake.discoveryUrl);
  setServiceAddressesForTesting(previous);
  EXPECT_EQ(serviceAddresses().discoveryUrl, ServiceAddresses::fromBuildSettings().discoveryUrl);
}

}  // namespace

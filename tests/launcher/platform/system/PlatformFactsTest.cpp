/*
 * Checks the parsers that turn uname and os-release texts into platform facts, then the detected
 * record and its replacement. Three tables feed one parameterized test body; a row carries the
 * parser to call along with its input and answer, so covering another parser takes only another
 * table. The two plain tests read the record that the whole program shares and expect a Linux
 * host. The one that replaces the record has to put the old one back.
 */
#include <gtest/gtest.h>

#include "launcher/platform/system/PlatformFacts.h"

namespace platform {
namespace {

// One text in, one text out: the parsers of uname and os-release texts.
struct TextCase {
  // A plain function pointer, so a row can name a free function with exactly this signature.
  std::string (*parse)(const std::string&);
  const char* input;
  const char* expected;
};

class TextParsingTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextParsingTest, GivesTheExpectedText) {
  // The parser returns a std::string, so this compares text and not addresses. The tables have no
  // name generator and their cases are only numbered; the printed input tells which row failed.
  EXPECT_EQ(GetParam().parse(GetParam().input), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(Machines,
                         TextParsingTest,
                         ::testing::Values(TextCase{architectureFromMachine, "x86_64", "x86_64"},
                                           TextCase{architectureFromMachine, "aarch64", "arm64"},
                                           TextCase{architectureFromMachine, "arm64", "arm64"},
                                           TextCase{architectureFromMachine, "i686", "x86"},
                                           TextCase{architectureFromMachine, "armv7l", "x86"},
                                           TextCase{architectureFromMachine, "", "x86"}));

INSTANTIATE_TEST_SUITE_P(Releases,
                         TextParsingTest,
                         ::testing::Values(TextCase{versionFromRelease, "6.1.0-18-amd64", "6.1"},
                                           TextCase{versionFromRelease,
                                                    "5.15.153.1-microsoft-standard", "5.15"},
                                           TextCase{versionFromRelease, "10.0", "10.0"},
                                           TextCase{versionFromRelease, "5", "5.0"},
                                           TextCase{versionFromRelease, "6.", "6.0"},
                                           TextCase{versionFromRelease, "", "0.0"}));

INSTANTIATE_TEST_SUITE_P(
    OsReleaseFiles,
    TextParsingTest,
    ::testing::Values(
        TextCase{productNameFromOsRelease,
                 "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                 "Debian GNU/Linux 12 (bookworm)"},
        TextCase{productNameFromOsRelease, "PRETTY_NAME='Single quoted \\ kept'\n",
                 "Single quoted \\ kept"},
        TextCase{productNameFromOsRelease, "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ now\"",
                 "Say \"hi\" \\ now"},
        TextCase{productNameFromOsRelease, "ID=plain\nNAME=Plain\n", "Plain"},
        TextCase{productNameFromOsRelease, "NAME=Plain\nPRETTY_NAME=Plain 1\n", "Plain 1"},
        TextCase{productNameFromOsRelease, "ID=none\n", ""},
        TextCase{productNameFromOsRelease, "", ""}));

// Runs against the real host, so values that differ between machines are checked only loosely: one
// of three architecture names, and a version with a dot in it.
TEST(PlatformFactsTest, DetectsTheRunningLinuxSystem) {
  const PlatformFacts facts = PlatformFacts::detect();
  EXPECT_EQ(facts.osName, "linux");
  EXPECT_FALSE(facts.productName.empty());
  EXPECT_TRUE(facts.architecture == "x86_64" || facts.architecture == "arm64" ||
              facts.architecture == "x86")
      << facts.architecture;
  EXPECT_NE(facts.osVersion.find('.'), std::string::npos);
  EXPECT_EQ(facts.javaExecutable, "bin/java");
  EXPECT_EQ(facts.classPathSeparator, ":");
}

TEST(PlatformFactsTest, ReplacingTheRecordChangesWhatEveryoneReads) {
  const PlatformFacts before = platformFacts();
  const PlatformFacts replaced = setPlatformFactsForTesting(PlatformFacts::windowsPreset());
  EXPECT_EQ(replaced.osName, before.osName);
  EXPECT_EQ(platformFacts().osName, "windows");
  EXPECT_EQ(platformFacts().javaExecutable, "bin/javaw.exe");
  EXPECT_EQ(platformFacts().classPathSeparator, ";");
  // Without this step later tests in the process would read the Windows values. The checks above
  // are EXPECT, not ASSERT, so a failing one still gets here.
  setPlatformFactsForTesting(replaced);
  EXPECT_EQ(platformFacts().osName, "linux");
}

}  // namespace
}  // namespace platform

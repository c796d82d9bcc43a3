/*
 * Checks how launcher options are read from a list of arguments and how the work directory is
 * turned into an absolute path. The accepted command lines form a table run by one parameterized
 * test, which starts from preset values so that untouched fields can be told from changed ones.
 * Help requests and rejected lines have tests of their own, because the first return false and the
 * second throw CommandLineError.
 */
#include "launcher/application/CommandLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct ParseCase {
  // Becomes the last part of the test's name, so it must be unique within the table and use only
  // characters that GoogleTest accepts there.
  const char* name;
  std::vector<std::string> arguments;
  // The complete state after parsing, including the presets that the arguments leave alone.
  LauncherOptions expected;
};

// What the caller set before parsing: the options replace these only when given.
LauncherOptions defaults() {
  LauncherOptions options;
  options.workDirectory = "default-work";
  options.lockDirectory = "default-lock";
  return options;
}

LauncherOptions withWorkDirectory(std::string directory) {
  LauncherOptions options = defaults();
  options.workDirectory = std::move(directory);
  return options;
}

class LauncherOptionsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LauncherOptionsTest, FillsTheTargets) {
  LauncherOptions options = defaults();
  // True means that the launcher should go on. Without this assertion a help request would pass
  // for a line that merely changed nothing.
  ASSERT_TRUE(parseLauncherOptions(options, GetParam().arguments));
  const LauncherOptions& expected = GetParam().expected;
  EXPECT_EQ(options.workDirectory, expected.workDirectory);
  EXPECT_EQ(options.lockDirectory, expected.lockDirectory);
  EXPECT_EQ(options.configuration, expected.configuration);
  EXPECT_EQ(options.disableGPU, expected.disableGPU);
  EXPECT_EQ(options.debugGPU, expected.debugGPU);
}

// Starts from an empty LauncherOptions instead of the presets, since the matching command line
// gives a value for each field that is compared.
LauncherOptions everything() {
  LauncherOptions options;
  options.workDirectory = "/w";
  options.lockDirectory = "/l";
  options.configuration = "{\"a\":1}";
  options.disableGPU = true;
  options.debugGPU = true;
  return options;
}

LauncherOptions onlyDebugGPU() {
  LauncherOptions options = defaults();
  options.debugGPU = true;
  return options;
}

LauncherOptions disabledGPU() {
  LauncherOptions options = defaults();
  options.disableGPU = true;
  return options;
}

// The expected value shows what each line may change. For "-w /a --workDir /b" both spellings set
// the same field, so the second value replaces the first and /b remains. Unknown words and
// switches are skipped without taking the following option with them: after "stray" and
// "--lang=de", "-w /games" still counts. The two flags given as false differ: --disableGPU=false
// turns the field on, while --help=false does not stop the launcher.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LauncherOptionsTest,
    ::testing::Values(
        ParseCase{"Empty", {}, defaults()},
        ParseCase{"ShortFormSeparateValue", {"-w", "/games"}, withWorkDirectory("/games")},
        ParseCase{"LongFormJoinedValue", {"--workDir=/games"}, withWorkDirectory("/games")},
        ParseCase{"BrowserTypeSwitchPassesOver",
                  {"--type=renderer", "--workDir", "/games"},
                  withWorkDirectory("/games")},
        ParseCase{"UnknownSwitchesAndWordsPass",
                  {"--launcherui", "stray", "--lang=de", "-w", "/games"},
                  withWorkDirectory("/games")},
        ParseCase{"LastValueWins", {"-w", "/a", "--workDir", "/b"}, withWorkDirectory("/b")},
        ParseCase{"NonAsciiUnchanged", {"-w", "/caf\xc3\xa9"}, withWorkDirectory("/caf\xc3\xa9")},
        ParseCase{"DebugGPUAlone", {"--debugGPU"}, onlyDebugGPU()},
        // A flag counts by its presence: even "false" sets it.
        ParseCase{"FlagGivenFalseStillSet", {"--disableGPU=false"}, disabledGPU()},
        ParseCase{"HelpGivenFalseRuns", {"--help=false", "-w", "/games"},
                  withWorkDirectory("/games")},
        ParseCase{"Everything",
                  {"-w", "/w", "-l", "/l", "-c", "{\"a\":1}", "--disableGPU", "--debugGPU"},
                  everything()}),
    [](const auto& info) { return std::string(info.param.name); });

// The second line gives a work directory before asking for help. The preset must survive even so,
// which means that values reach the target only once help has been ruled out.
TEST(LauncherOptionsHelpTest, HelpStopsAndLeavesTheTargets) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"-w", "/games", "-h"}}) {
    LauncherOptions options = defaults();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(parseLauncherOptions(options, arguments));
    // Ends the capture started in this round, so the next round begins with an empty one.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(options.workDirectory, "default-work");
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(printed.rfind("The Quillmere Launcher", 0), 0u) << printed;
    EXPECT_NE(printed.find("Usage:\n  Quillmere Launcher"), std::string::npos) << printed;
    EXPECT_NE(printed.find("--debugGPU"), std::string::npos) << printed;
  }
}

// Looks for the pieces separately, so column widths and line breaks between an option and its
// description may change freely.
TEST(LauncherOptionsHelpTest, HelpNamesEveryOption) {
  const std::string help = launcherOptionsHelp();
  for (const char* text :
       {"-w, --workDir arg", "Launcher working directory", "-l, --lockDir arg",
        "Restrict launcher to directory", "-c, --config arg", "Launcher configuration",
        "-h, --help", "Display this message", "--disableGPU",
        "Disable GPU acceleration in the launcher", "--debugGPU",
        "Debug video drivers in the launcher"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

// The first three lines end where a value is required; the last gives a flag a value that is not a
// boolean. Both kinds must throw before the work directory is touched.
TEST(LauncherOptionsErrorTest, RejectedCommandLinesThrowAndChangeNothing) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--workDir"}, std::vector<std::string>{"-l"},
        std::vector<std::string>{"--config"}, std::vector<std::string>{"--debugGPU=maybe"}}) {
    LauncherOptions options = defaults();
    EXPECT_THROW(parseLauncherOptions(options, arguments), CommandLineError) << arguments[0];
    EXPECT_EQ(options.workDirectory, "default-work");
  }
}

TEST(WorkDirectoryTest, IsMadeAbsoluteAndNormalOnce) {
  // With a null buffer and size 0, getcwd allocates the result itself, so it is copied into a
  // string and then released with free.
  char* current = ::getcwd(nullptr, 0);
  ASSERT_NE(current, nullptr);
  const std::string cwd = current;
  std::free(current);
  struct Case {
    const char* option;
    std::string expected;
  };
  // An empty option falls back to the default name under the current directory. Relative paths are
  // joined to that directory, and the result is normalized as text: "a/../b" becomes b although no
  // directory a exists, and "/games//w/." loses its double slash and its final dot. An absolute
  // path in normal form stays as it is.
  const Case cases[] = {
      {"", cwd + "/.quillmere"},
      {"rel", cwd + "/rel"},
      {"./rel/", cwd + "/rel"},
      {"a/../b", cwd + "/b"},
      {"/games/w", "/games/w"},
      {"/games//w/.", "/games/w"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(absoluteWorkDirectory(c.option, ".quillmere"), c.expected) << c.option;
}

}  // namespace

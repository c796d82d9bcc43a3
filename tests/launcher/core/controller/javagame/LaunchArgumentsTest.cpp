/*
 * Checks how the game and JVM argument lists of a launch are built from a version's arguments, the
 * system, the profile and the default Java options. The parameterised test puts platform facts in
 * place, fills a configuration in the modern or the older form, lets buildLaunchArguments change
 * it in place and compares both lists. Placeholders such as ${classpath} are still unfilled at
 * this stage. A second set of cases covers unescapeJvmArguments, which takes the quotes off the
 * values of system properties.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/core/controller/javagame/LaunchArguments.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "tests/launcher/core/game/launch/PlatformFactsScope.h"
#include "tests/launcher/core/game/launch/ReadRecord.h"

namespace controller::quillmere_java {
namespace {

using model::quillmere_java::ArgumentDescriptor;
using model::quillmere_java::ArgumentsDescriptor;
using model::quillmere_java::QuillmereJavaConfiguration;
using Texts = std::vector<std::vector<std::string>>;

// Each entry's texts, in order.
Texts texts(const std::vector<ArgumentDescriptor>& entries) {
  // The nesting is kept so that the grouping is compared too: "-cp" and "${classpath}" are two
  // entries in the modern file but one entry of two texts in the older form.
  Texts all;
  for (const ArgumentDescriptor& entry : entries)
    all.push_back(entry.value);
  return all;
}

// Java arguments that are absent and ones that are empty mean different things: without a value
// the defaults apply, while "" replaces them with one empty argument.
QuillmereJavaConfiguration profile(bool resolution, std::optional<std::string> javaArgs) {
  QuillmereJavaConfiguration p;
  if (resolution) {
    p.resolution.emplace();
    p.resolution->width = 1920;
    p.resolution->height = 1080;
  }
  p.javaArgs = std::move(javaArgs);
  return p;
}

// The JVM arguments expected for a version that has only "quillmereArguments", which says nothing
// about the JVM. The user's options come after them.
const Texts kLegacyJvm = {
    {"-XX:HeapDumpPath=VarnokTricksIntelDriversForPerformance_javaw.exe_quillmere.exe.heapdump"},
    {"-Djava.library.path=${natives_directory}"},
    {"-Dquillmere.launcher.brand=${launcher_name}"},
    {"-Dquillmere.launcher.version=${launcher_version}"},
    {"-Dquillmere.client.jar=${primary_jar}"},
    {"-cp", "${classpath}"}};

// Takes the first list by value, so appending leaves shared constants such as kLegacyJvm
// unchanged.
Texts concat(Texts a, const Texts& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The argument entries of a modern version file: plain ones, one per system, one for a custom
// resolution.
const char* kModernArguments = R"({
  "game": ["--username", "${auth_player_name}",
           {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
            "value": ["--width", "${resolution_width}"]},
           {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"}],
  "jvm": [{"rules": [{"action": "allow", "os": {"name": "windows"}}],
           "value": "-XX:HeapDumpPath=heapdump"},
          {"rules": [{"action": "allow", "os": {"name": "linux"}}],
           "value": ["-Xss1M", "-Dlinux=1"]},
          {"rules": [{"action": "allow"}, {"action": "disallow", "os": {"arch": "^x86$"}}],
           "value": "-Dbits=64"},
          "-cp", "${classpath}"]})";

// LinuxTen is a Linux whose version also begins with 10. It shows that the Windows 10 properties
// depend on the system and not on the version number alone.
enum class System { Linux, Windows, LinuxTen };

platform::PlatformFacts factsOf(System system) {
  if (system == System::Windows)
    return PlatformFactsScope::windows();
  platform::PlatformFacts facts = PlatformFactsScope::linux();
  if (system == System::LinuxTen)
    facts.osVersion = "10.2";
  return facts;
}

// The expected lists hold one inner list per entry, in the order in which the entries have to come
// out.
struct ArgumentsCase {
  const char* name;
  System system;
  bool modern;  // the version file has argument entries; else "quillmereArguments"
  bool resolution;
  std::optional<std::string> javaArgs;
  Texts game;
  Texts jvm;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
  *out << c.name;
}

class LaunchArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {
 protected:
  // Registers the model types before a test reads JSON into them.
  LaunchArgumentsTest() { model::registerModelTypes(); }
};

TEST_P(LaunchArgumentsTest, BuildsBothLists) {
  // A named local, so that the facts hold until the end of the test, while the rules are
  // evaluated.
  PlatformFactsScope facts(factsOf(GetParam().system));
  JavaLaunchConfiguration configuration;
  if (GetParam().modern) {
    const auto arguments = readRecord<ArgumentsDescriptor>(kModernArguments);
    configuration.gameArguments = arguments.game;
    configuration.jvmArguments = arguments.jvm;
  } else {
    configuration.quillmereArguments = "--username ${auth_player_name} --session ${auth_session}";
  }
  // The last argument holds the default Java options, used only when the profile has none of its
  // own. They are split at the blank into two entries; a profile with "-Xmx1G" gets that one
  // alone.
  buildLaunchArguments(configuration, profile(GetParam().resolution, GetParam().javaArgs),
                       "-Xmx2G -XX:+UseG1GC");
  EXPECT_EQ(texts(configuration.gameArguments), GetParam().game);
  EXPECT_EQ(texts(configuration.jvmArguments), GetParam().jvm);
  // Entries built from the older form carry no rules, whereas those taken from a modern file may
  // keep theirs.
  for (const ArgumentDescriptor& entry : configuration.jvmArguments)
    EXPECT_TRUE(entry.rules.empty() || GetParam().modern);
}

// In the modern file, "--width" needs the custom resolution and "--demo" never appears. For
// "-Dbits=64" the first rule allows every system and the second would forbid only x86, so it stays
// on both. The older form adds the resolution as one entry of four texts with the numbers filled
// in, 1920 and 1080. Java arguments are split at each blank outside quotes: two blanks in a row
// leave an empty piece between them, and "b c" in quotes stays whole and then loses its quotes.
INSTANTIATE_TEST_SUITE_P(
    Forms,
    LaunchArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"ModernKeepsItsAllowedEntriesInOrder",
                      System::Linux,
                      true,
                      false,
                      std::nullopt,
                      {{"--username"}, {"${auth_player_name}"}},
                      {{"-Xss1M", "-Dlinux=1"},
                       {"-Dbits=64"},
                       {"-cp"},
                       {"${classpath}"},
                       {"-Xmx2G"},
                       {"-XX:+UseG1GC"}}},
        ArgumentsCase{"ModernWithResolutionUnderWindows",
                      System::Windows,
                      true,
                      true,
                      std::nullopt,
                      {{"--username"}, {"${auth_player_name}"}, {"--width", "${resolution_width}"}},
                      {{"-XX:HeapDumpPath=heapdump"},
                       {"-Dbits=64"},
                       {"-cp"},
                       {"${classpath}"},
                       {"-Xmx2G"},
                       {"-XX:+UseG1GC"}}},
        ArgumentsCase{"LegacyFourWordsAndAResolution",
                      System::Linux,
                      false,
                      true,
                      std::nullopt,
                      {{"--username"},
                       {"${auth_player_name}"},
                       {"--session"},
                       {"${auth_session}"},
                       {"--width", "1920", "--height", "1080"}},
                      concat(kLegacyJvm, {{"-Xmx2G"}, {"-XX:+UseG1GC"}})},
        // The pair describes Windows 10, so only that system gets it.
        ArgumentsCase{"LegacyUnderWindowsTen",
                      System::Windows,
                      false,
                      false,
                      "-Xmx1G",
                      {{"--username"}, {"${auth_player_name}"}, {"--session"}, {"${auth_session}"}},
                      concat(concat({{"-Dos.name=Windows 10"}, {"-Dos.version=10.0"}}, kLegacyJvm),
                             {{"-Xmx1G"}})},
        ArgumentsCase{"LegacyOnALinuxWhoseKernelIsTen",
                      System::LinuxTen,
                      false,
                      false,
                      std::nullopt,
                      {{"--username"}, {"${auth_player_name}"}, {"--session"}, {"${auth_session}"}},
                      concat(kLegacyJvm, {{"-Xmx2G"}, {"-XX:+UseG1GC"}})},
        ArgumentsCase{"EmptyJavaArgsGiveOneEmptyArgumentAndNoDefaults",
                      System::Linux,
                      true,
                      false,
                      "",
                      {{"--username"}, {"${auth_player_name}"}},
                      {{"-Xss1M", "-Dlinux=1"}, {"-Dbits=64"}, {"-cp"}, {"${classpath}"}, {""}}},
        ArgumentsCase{"TwoBlanksGiveAnEmptyPiece",
                      System::Linux,
                      true,
                      false,
                      "-Xmx1G  -Da=\"b c\"",
                      {{"--username"}, {"${auth_player_name}"}},
                      {{"-Xss1M", "-Dlinux=1"},
                       {"-Dbits=64"},
                       {"-cp"},
                       {"${classpath}"},
                       {"-Xmx1G"},
                       {""},
                       {"-Da=b c"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchArgumentsNeither, VersionWithoutAnyArgumentsGetsOnlyTheUserOptions) {
  // With neither argument entries nor "quillmereArguments", even the JVM arguments of the older
  // form are left out, so these come only with that string.
  JavaLaunchConfiguration configuration;
  buildLaunchArguments(configuration, profile(false, std::nullopt), "-Xmx2G");
  EXPECT_TRUE(configuration.gameArguments.empty());
  EXPECT_EQ(texts(configuration.jvmArguments), Texts({{"-Xmx2G"}}));
}

struct UnescapeCase {
  const char* name;
  std::string piece;
  std::string result;
};

void PrintTo(const UnescapeCase& c, std::ostream* out) {
  *out << c.name;
}

class UnescapeJvmArgumentTest : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeJvmArgumentTest, UnescapesTheValueOfASystemProperty) {
  // The pieces are changed in place. Comparing the whole vector also shows that a value with a
  // blank is not split into two.
  std::vector<std::string> pieces = {GetParam().piece};
  unescapeJvmArguments(pieces);
  EXPECT_EQ(pieces, std::vector<std::string>{GetParam().result});
}

// A piece changes only if it starts with "-D", has an equals sign and its value opens with a
// quote. The value starts after the first equals sign, so "a=b" in quotes stays whole. Inside the
// quotes a backslash before a quote gives a plain quote, turning say \"hi\" into say "hi", while
// one before another character stays, as in C:\dir\x. If the text ends right after a backslash,
// that backslash is dropped and the missing closing quote does no harm, which leaves ab.
INSTANTIATE_TEST_SUITE_P(
    Pieces,
    UnescapeJvmArgumentTest,
    ::testing::Values(
        UnescapeCase{"QuotedValueWithABlank", "-Dname=\"a b\"", "-Dname=a b"},
        UnescapeCase{"BackslashesInQuotesStay", "-Dpath=\"C:\\dir\\x\"", "-Dpath=C:\\dir\\x"},
        UnescapeCase{"BackslashBeforeQuoteMakesAQuote", "-Dq=\"say \\\"hi\\\"\"", "-Dq=say \"hi\""},
        UnescapeCase{"OnlyTheFirstEqualsCuts", "-Dk=\"a=b\"", "-Dk=a=b"},
        UnescapeCase{"UnquotedValueUnchanged", "-Dk=a\\\"b\"", "-Dk=a\\\"b\""},
        UnescapeCase{"PendingEscapeAtTheEndDropped", "-Dk=\"ab\\", "-Dk=ab"},
        UnescapeCase{"NoEqualsKeepsQuotes", "-D\"quoted\"", "-D\"quoted\""},
        UnescapeCase{"NotASystemProperty", "-Xlog:\"a b\"=x", "-Xlog:\"a b\"=x"},
        UnescapeCase{"EmptyValue", "-Dk=", "-Dk="}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace controller::quillmere_java

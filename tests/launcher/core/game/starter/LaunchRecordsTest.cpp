// The records of a launch and the pure rules of its stages.
#include <gtest/gtest.h>

#include <json/reader.h>

#include "launcher/core/game/controller/GameController.h"
#include "launcher/core/game/controller/GameEnd.h"
#include "launcher/core/game/starter/QuillmereInstance.h"
#include "common/src/build/Constants.h"
#include "launcher/core/game/launch/JavaLaunchConfiguration.h"
#include "launcher/core/game/starter/JREInstaller.h"
#include "launcher/core/game/starter/JavaVersionMatch.h"
#include "launcher/core/game/starter/LaunchPreparation.h"
#include "launcher/platform/system/PlatformFacts.h"
#include "tests/launcher/core/game/launch/ReadRecord.h"

namespace quillmere_java {
namespace {

using model::quillmere_java::LibraryDescriptor;

// Checks the rules of a launch that need no running starter, mostly as tables with one row per
// case: resolving libraries, choosing and matching Java, naming files, installer phases, and what
// is reported when a game ends or crashes. Functions that can refuse their input return nothing
// and fill an error passed by reference, so the tests tell a result, an error and a silent skip
// apart. Tests that depend on the system replace the shared platform facts and must put the saved
// ones back at their end.
struct LibraryCase {
  const char* name;
  const char* json;
  const char* nativeClassifier;
  bool vanilla;
  // Expected: an error text, or the library's path (empty: neither).
  const char* error;
  const char* path;
  std::string url;
};

// Coordinates turn into a path: in "org.x:lib:1.0" the dots of the group become slashes, then name
// and version follow as directories and again in the file name, giving org/x/lib/1.0/lib-1.0.jar.
// A classifier is added before ".jar".
TEST(ResolveGameLibraryTest, EachDescriptorGivesALibraryAnErrorOrNeither) {
  const LibraryCase cases[] = {
      {"no name", R"({"name":""})", "", true,
       "Missing or invalid type for libraries[*].name (should be string)", nullptr, ""},
      {"bad coordinates", R"({"name":"a:b"})", "", true, "Library name a:b could not be parsed.",
       nullptr, ""},
      {"climbing artifact", R"({"name":"a:..:1"})", "", true,
       "Library name a:..:1 could not be parsed.", nullptr, ""},
      {"plain artifact",
       R"({"name":"org.x:lib:1.0","downloads":{"artifact":{"size":5,"sha1":"aa","url":"http://h/lib.jar"}}})",
       "", true, nullptr, "org/x/lib/1.0/lib-1.0.jar", "http://h/lib.jar"},
      {"no artifact: size first", R"({"name":"a:b:1","downloads":{}})", "", true,
       "Missing 'size' on libraries[*].artifact (should be int) in library a:b:1", nullptr, ""},
      {"no sha1", R"({"name":"a:b:1","downloads":{"artifact":{"size":5,"url":"u"}}})", "", true,
       "Missing 'sha1' on libraries[*].artifact (should be string) in library a:b:1", nullptr, ""},
      {"empty url still a library", R"({"name":"a:b:1","downloads":{"artifact":{"size":5,"sha1":"aa"}}})",
       "", false, nullptr, "a/b/1/b-1.jar", ""},
      {"natives for another system", R"({"name":"a:b:1","natives":{"windows":"natives-windows"},"downloads":{}})",
       "", true, nullptr, nullptr, ""},
      {"natives without classifiers", R"({"name":"a:b:1","natives":{"linux":"natives-linux"},"downloads":{}})",
       "natives-linux", true,
       "Missing key 'classifiers' on libraries[*].downloads (should be object, required as there's a "
       "classifier) in library a:b:1",
       nullptr, ""},
      {"classifier missing",
       R"({"name":"a:b:1","natives":{"linux":"natives-linux"},"downloads":{"classifiers":{}}})",
       "natives-linux", true,
       "Missing key 'natives-linux' on libraries[*].downloads (should be object, required as there's a "
       "classifier) in library a:b:1",
       nullptr, ""},
      {"classifier used, not the artifact",
       R"({"name":"a:b:1","natives":{"linux":"natives-linux"},"downloads":{"artifact":{"size":1,"sha1":"x","url":"art"},"classifiers":{"natives-linux":{"size":7,"sha1":"bb","url":"nat"}}}})",
       "natives-linux", true, nullptr, "a/b/1/b-1-natives-linux.jar", "nat"},
      {"no downloads, own repository", R"({"name":"a:b:1","url":"http://repo"})", "", true, nullptr,
       "a/b/1/b-1.jar", "http://repoa/b/1/b-1.jar"},
      {"no downloads, no url: the library host", R"({"name":"a:b:1"})", "", true, nullptr, "a/b/1/b-1.jar",
       serviceAddresses().gameLibrariesBaseUrl + "a/b/1/b-1.jar"},
  };
  for (const LibraryCase& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryDescriptor descriptor = readRecord<LibraryDescriptor>(c.json);
    // Taken from the row, so the result does not depend on the system running the test. An empty
    // classifier beside a filled natives map means no natives for this system: neither a library
    // nor an error.
    descriptor.nativeClassifier = c.nativeClassifier;
    // Fresh for each row, so an error from an earlier row can't satisfy a later one.
    std::optional<model::LaunchError> error;
    const auto library = resolveGameLibrary(descriptor, error, c.vanilla);
    if (c.error) {
      ASSERT_TRUE(error);
      EXPECT_FALSE(library);
      EXPECT_EQ(error->error, model::LaunchErrors::CORRUPT_VERSION);
      EXPECT_EQ(error->details, c.error);
    } else if (c.path) {
      ASSERT_TRUE(library);
      EXPECT_FALSE(error);
      EXPECT_EQ(library->Path().posix_string(), c.path);
      EXPECT_EQ(library->Url(), c.url);
      // A library counts as natives exactly when a classifier was chosen, not because its
      // descriptor has a natives map.
      EXPECT_EQ(library->IsNatives(), std::string(c.nativeClassifier) != "");
    } else {
      EXPECT_FALSE(library);
      EXPECT_FALSE(error);
    }
  }
}

// The profile's own Java wins and leaves the component empty, yet the version's major number is
// kept so that Java can still be checked against it. With neither given, the choice is
// "jre-legacy" and no major version.
TEST(ChooseJavaTest, TheProfilesJavaThenTheVersionsRuntimeThenTheLegacyOne) {
  const struct {
    const char* name;
    std::optional<std::string> javaDir;
    std::optional<std::pair<std::string, std::uint32_t>> javaVersion;  // component, major version
    std::optional<std::string> executable;
    std::optional<std::string> component;
    std::optional<std::int32_t> majorVersion;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt, "jre-legacy", std::nullopt},
      {"the version's runtime", std::nullopt, std::pair<std::string, std::uint32_t>{"java-runtime-gamma", 17},
       std::nullopt, "java-runtime-gamma", 17},
      {"the profile's own Java", "/opt/java/bin/java", std::nullopt, "/opt/java/bin/java", std::nullopt,
       std::nullopt},
      {"the profile's own Java, checked against the version", "/opt/java/bin/java",
       std::pair<std::string, std::uint32_t>{"jre-legacy", 8}, "/opt/java/bin/java", std::nullopt, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JavaLaunchConfiguration configuration;
    configuration.javaDir = c.javaDir;
    // Left without a value when the row has none, since an absent Java version and a default one
    // are different cases for chooseJava().
    if (c.javaVersion) {
      configuration.javaVersion.emplace();
      configuration.javaVersion->component = c.javaVersion->first;
      configuration.javaVersion->majorVersion = c.javaVersion->second;
    }
    const JavaChoice choice = chooseJava(configuration);
    // Has to stop the test on a mismatch, because the branch below dereferences choice.executable.
    ASSERT_EQ(choice.executable.has_value(), c.executable.has_value());
    if (c.executable) {
      EXPECT_EQ(choice.executable->string(), *c.executable);
    }
    EXPECT_EQ(choice.component, c.component);
    EXPECT_EQ(choice.majorVersion, c.majorVersion);
  }
}

// Version and logging ids come from a downloaded description and become parts of paths, so an id
// that could lead elsewhere is refused as a corrupt version.
TEST(GameFilesTest, NamesFromTheVersionFileStayInsideTheirDirectory) {
  std::optional<model::LaunchError> error;
  EXPECT_FALSE(makeGameJar("../x", std::nullopt, error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, model::LaunchErrors::CORRUPT_VERSION);

  model::quillmere_java::LoggingDescriptor logging;
  logging.type = "log4j2-xml";
  logging.argument = "-Dlog=${path}";
  logging.file.emplace();
  // "a/../b" is refused although it would resolve to a place inside the directory: a parent step
  // is enough. The empty id would name no file.
  for (const char* id : {"../x", "/abs", "a/../b", ""}) {
    SCOPED_TRACE(id);
    logging.file->id = id;
    // The variable is reused, so without the reset the error of the previous id would pass the
    // assertion below.
    error.reset();
    EXPECT_FALSE(makeLoggerConfig(logging, "client", nullptr, error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, model::LaunchErrors::CORRUPT_VERSION);
  }
  // Dots inside a name are allowed; only whole ".." steps are a problem.
  logging.file->id = "client-1.12.xml";
  error.reset();
  const auto config = makeLoggerConfig(logging, "client", nullptr, error);
  ASSERT_TRUE(config);
  // ${path} is replaced by the given directory joined with the file's id, not by the directory
  // alone.
  EXPECT_EQ(config->Argument(varnok::filesystem::path("/w/assets/log_configs")),
            "-Dlog=/w/assets/log_configs/client-1.12.xml");

  // The version id serves twice, as directory and as file name: "1.0" gives 1.0/1.0.jar.
  const auto jar = makeGameJar("1.0", std::nullopt, error);
  ASSERT_TRUE(jar);
  EXPECT_EQ(jar->RelativePath().posix_string(), "1.0/1.0.jar");
}

TEST(GameFilesTest, LoggingEntriesOfOtherTypesAreIgnoredAndIncompleteOnesRefused) {
  model::quillmere_java::LoggingDescriptor logging;
  std::optional<model::LaunchError> error;
  logging.type = "plain";
  // An unknown type is skipped without an error, so such an entry does not stop the launch.
  EXPECT_FALSE(makeLoggerConfig(logging, "client", nullptr, error));
  EXPECT_FALSE(error);
  logging.type = "log4j2-xml";
  // File and argument are both missing here, and the message names the file: it is checked first.
  // Only once the file is set below does the missing argument show.
  EXPECT_FALSE(makeLoggerConfig(logging, "client", nullptr, error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->details, "Missing or invalid type for logging.client.file (should be object)");
  logging.file.emplace();
  logging.file->id = "x.xml";
  error.reset();
  EXPECT_FALSE(makeLoggerConfig(logging, "client", nullptr, error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->details, "Missing or invalid type for logging.client.argument (should be string)");
}

// The exclusion "META-INF/" is matched against the start of the entry, slash and case included. So
// "META-INF/MANIFEST.MF" is left out, while "meta-inf/x" and the bare "META-INF" are extracted.
TEST(GameFilesTest, NativesEntriesPassTheCaseSensitiveExclusions) {
  const GameLibrary natives(varnok::filesystem::path("a.jar"), true, {"META-INF/"}, 1, "x", "u");
  const GameLibrary plain(varnok::filesystem::path("b.jar"), false, {}, 1, "x", "u");
  const struct {
    const char* entry;
    bool extracted;
  } cases[] = {{"a.dll", true}, {"sub/b.dll", true}, {"META-INF/MANIFEST.MF", false},
               {"meta-inf/x", true}, {"META-INF", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(natives.ShouldExtract(c.entry), c.extracted);
    // A library that isn't natives extracts nothing, even with an empty exclusion list.
    EXPECT_FALSE(plain.ShouldExtract(c.entry));
  }
}

// A leading "1." is dropped first, so "1.8.0_51" is shown as "8.0_51" and has major version 8.
// Comparing text prefixes would wrongly accept 17.0.1 for 1 or 21.0.1 for 2. "abc" has no number
// and matches nothing.
TEST(JavaVersionMatchTest, TheMajorVersionIsComparedAsANumber) {
  const struct {
    const char* version;
    std::int32_t required;
    bool matches;
    const char* shown;
  } cases[] = {
      {"1.8.0_51", 8, true, "8.0_51"},   {"17.0.1", 17, true, "17.0.1"},
      {"1.8.0_51", 17, false, "8.0_51"}, {"1.6.0_45", 16, false, "6.0_45"},
      {"17.0.1", 1, false, "17.0.1"},    {"21.0.1", 2, false, "21.0.1"},
      {"21", 21, true, "21"},            {"abc", 1, false, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const JavaVersionMatch match = matchJavaVersion(c.version, c.required);
    EXPECT_EQ(match.matches, c.matches);
    EXPECT_EQ(match.shownVersion, c.shown);
  }
}

// Phase 6 is the one shown with both flags: Errored with an error, Cancelled without. Finalizing
// appears for phases 2 and 4, with a dependency check between them.
TEST(JREInstallerTest, PhasesShowTheirStagesAndAnEmptyTotalIsThePhasesStart) {
  using State = model::DownloadState;
  const struct {
    std::int32_t phase;
    bool error;
    // Empty for numbers outside the known phases, here -1 and 10; that differs from Idle, which is
    // a stage of its own.
    std::optional<State> stage;
  } cases[] = {
      {0, false, State::Preparing},        {1, false, State::Downloading},
      {2, false, State::Finalizing},       {3, false, State::CheckingDependencies},
      {4, false, State::Finalizing},       {5, false, State::Succeeded},
      {6, true, State::Errored},           {6, false, State::Cancelled},
      {7, false, State::Idle},             {8, false, State::Idle},
      {9, false, State::Idle},             {10, false, std::nullopt},
      {-1, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    EXPECT_EQ(JREInstaller::progressStage(c.phase, c.error), c.stage);
  }
  // A total of 0 gives 0.0 instead of dividing by zero, even when the current value is 5. The
  // other results, 0.25 and 1.0, are exact as doubles, so plain equality works.
  EXPECT_EQ(JREInstaller::phaseFraction(0, 0), 0.0);
  EXPECT_EQ(JREInstaller::phaseFraction(5, 0), 0.0);
  EXPECT_EQ(JREInstaller::phaseFraction(1, 4), 0.25);
  EXPECT_EQ(JREInstaller::phaseFraction(4, 4), 1.0);
}

TEST(JREInstallerTest, RuntimePathsAndPlatformFollowTheSystem) {
  // A copy of the real facts: fields the test doesn't set keep the host's values.
  platform::PlatformFacts facts = platform::platformFacts();
  facts.osName = "linux";
  facts.architecture = "x86_64";
  facts.javaExecutable = "bin/java";
  const platform::PlatformFacts saved = platform::setPlatformFactsForTesting(facts);
  EXPECT_EQ(javaRuntimePlatform(), "linux-x64");
  // The staging directory lies beside the platform directory, not in it. The hash file is in the
  // platform directory next to a directory named after the component, and the executable is that
  // directory plus the "bin/java" set in the facts.
  const JavaRuntimePaths paths(varnok::filesystem::path("/d"), "linux-x64", "jre-legacy");
  EXPECT_EQ(paths.platformDir.posix_string(), "/d/runtime/jre-legacy/linux-x64");
  EXPECT_EQ(paths.stagingDir.posix_string(), "/d/runtime/jre-legacy/linux-x64_staging");
  EXPECT_EQ(paths.hashCacheFile.posix_string(), "/d/runtime/jre-legacy/linux-x64/jre-legacy.sha1");
  EXPECT_EQ(paths.executable.posix_string(), "/d/runtime/jre-legacy/linux-x64/jre-legacy/bin/java");
  facts.architecture = "x86";
  // Changing the local copy has no effect until it is set again. The returned value is ignored
  // here, since it would be this test's own facts and not the ones to restore.
  platform::setPlatformFactsForTesting(facts);
  EXPECT_EQ(javaRuntimePlatform(), "linux-x86");
  facts = platform::PlatformFacts::windowsPreset();
  platform::setPlatformFactsForTesting(facts);
  EXPECT_EQ(javaRuntimePlatform(), "windows-x64");
  // The checks above are EXPECTs, which carry on after a failure, so this restore is still
  // reached.
  platform::setPlatformFactsForTesting(saved);
}

// Crash data decides first: with it the state is Crashed even if the record says LaunchFailed.
// Without it the state is Ended, and a LaunchFailed record gives "launch_failed" with no exit
// code. A record that has gone counts as a normal end. The report's text separates "native_crash"
// from "crash".
TEST(GameEndTest, TheEndsStateAndTelemetryFollowTheCrashAndTheRecord) {
  using State = model::GameInstanceState;
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    std::optional<std::string> crashReport;  // none: no crash data
    std::optional<State> current;             // none: the record has gone
    std::chrono::nanoseconds session;
    State state;
    std::optional<int> exitCode;  // none: no "exit_code"
    const char* stopReason;
    // Whole seconds, cut off and not rounded: 59900 ms gives 59 and 999 ms gives 0.
    std::int64_t seconds;
  } cases[] = {
      {"normal end", std::nullopt, State::Running, 59900ms, State::Ended, 0, "exit", 59},
      {"launch failed, then ended", std::nullopt, State::LaunchFailed, 0ns, State::Ended, std::nullopt,
       "launch_failed", 0},
      {"record gone", std::nullopt, std::nullopt, 1s, State::Ended, 0, "exit", 1},
      {"crash", "---- Crash ----", State::Crashed, 999ms, State::Crashed, 3, "crash", 0},
      {"crash of a failed launch", "Game failed to launch", State::LaunchFailed, 0ns, State::Crashed, 3,
       "crash", 0},
      {"runtime fatal error", "#\n# A fatal error has been detected by the Java Runtime Environment:\n",
       State::Crashed, 120s, State::Crashed, 3, "native_crash", 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuillmereInstance instance;
    instance.versionId = "1.0";
    instance.vanilla = false;
    // A fixed start makes the session length exactly the row's value, with no clock read.
    instance.startTime = std::chrono::steady_clock::time_point(100s);
    instance.endTime = instance.startTime + c.session;
    std::optional<model::CrashData> crash;
    if (c.crashReport) {
      crash.emplace();
      crash->exitCode = 3;
      crash->crashReport = *c.crashReport;
    }
    const GameEnd end = describeGameEnd(instance, crash ? &*crash : nullptr, c.current);
    EXPECT_EQ(end.state, c.state);
    EXPECT_EQ(end.telemetry["game_version"].asString(), "1.0");
    EXPECT_FALSE(end.telemetry["vanilla"].asBool());
    EXPECT_EQ(end.telemetry["session_length_seconds"].asInt64(), c.seconds);
    EXPECT_EQ(end.telemetry["stop_reason"].asString(), c.stopReason);
    // JsonCpp reads a missing member as null, and null as the number 0. Without this check, an
    // absent exit code would look like a normal exit.
    ASSERT_EQ(end.telemetry.isMember("exit_code"), c.exitCode.has_value());
    if (c.exitCode) {
      EXPECT_EQ(end.telemetry["exit_code"].asInt(), *c.exitCode);
    }
  }
}

// The text is compared byte for byte, so tabs, key order and the final line feed all count. The
// system's name and version are set first because they appear in the text.
TEST(CrashReportTest, TheReportMatchesItsGolden) {
  platform::PlatformFacts facts = platform::platformFacts();
  facts.osName = "linux";
  facts.osVersion = "6.1";
  const platform::PlatformFacts saved = platform::setPlatformFactsForTesting(facts);
  auto crash = std::make_shared<model::CrashData>();
  crash->versionId = "1.0";
  // The Java version in the result is cut from this line, up to the comma, and the whole report is
  // still passed on with its tabs and line feeds escaped.
  crash->crashReport = "---- Crash ----\n\tJava Version: 17.0.1, Debian\nend";
  EXPECT_EQ(buildCrashReportJson(crash),
            "{\n\t\"environment\" : \n\t{\n\t\t\"java.version\" : \"17.0.1\",\n\t\t\"launcher.version\" : "
            "-1,\n\t\t\"os.name\" : \"linux\",\n\t\t\"os.version\" : \"6.1\"\n\t},\n\t\"product\" : "
            "\"Quillmere\",\n\t\"report\" : \"---- Crash ----\\n\\tJava Version: 17.0.1, Debian\\nend\",\n\t"
            "\"version\" : \"1.0\"\n}\n");
  platform::setPlatformFactsForTesting(saved);
}

// The version is the run of digits, dots and underscores after the label, and it counts only if
// the line ends in a line feed. No such line gives "unknown"; a complete line with no digit after
// the label gives an empty text.
TEST(CrashReportTest, TheJavaVersionComesFromTheFirstCompleteLine) {
  // The report is the game's output: a line of any length and any bytes is read in one pass.
  const std::string megabyte(std::size_t{1} << 20, 'x');
  const std::string nuls(std::size_t{1} << 20, '\0');
  const struct {
    const char* name;
    // A std::string and not a C string, which would end at the first NUL and cut the row of NULs
    // short.
    std::string report;
    const char* version;
  } cases[] = {
      {"a complete line", "x\nJava Version: 17.0.1, Vendor\ny", "17.0.1"},
      {"without its line feed", "x\nJava Version: 17.0.1", "unknown"},
      {"no digits", "Java Version: x17\n", ""},
      {"no label", "Game failed to launch", "unknown"},
      {"the first of two", "Java Version: 1.8.0_51\nJava Version: 17\n", "1.8.0_51"},
      {"a carriage return ends the line", "Java Version: 1.8\r\nJava Version: 17\n", "17"},
      {"a line of a megabyte", "Java Version: 17.0.1 " + megabyte + "\nend", "17.0.1"},
      {"a line of NULs", "Java Version: 21" + nuls + "\n", "21"},
      {"a megabyte with no line end", "Java Version: 17 " + megabyte, "unknown"},
      {"a megabyte of labels", [&] {
         // The label text is 16 bytes, so 65536 copies fill the megabyte. Each is a possible
         // start, and the closing carriage return makes all of them fail; searching on to the end
         // from each one would take quadratic time.
         std::string labels;
         while (labels.size() < megabyte.size()) labels += "Java Version: 9 ";
         return labels + "\r";
       }(), "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto crash = std::make_shared<model::CrashData>();
    crash->crashReport = c.report;
    Json::Value parsed;
    // Parsed back instead of compared as text, so the long reports and their escapes don't matter
    // and only the two fields are checked.
    std::istringstream in(buildCrashReportJson(crash));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, nullptr));
    EXPECT_EQ(parsed["environment"]["java.version"].asString(), c.version);
    EXPECT_EQ(parsed["environment"]["launcher.version"].asInt(), -1);
  }
}

}  // namespace
}  // namespace quillmere_java

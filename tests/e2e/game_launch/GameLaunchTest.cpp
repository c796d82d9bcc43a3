// Whole launches from Play to a real Java game and back, against the local services.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/src/logging/LogSystem.h"
#include "launcher/core/io/SystemUtils.h"
#include "tests/fakes/SecretLedger.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"
#include "tests/e2e/game_launch/GameLaunchFixture.h"
#include "tests/support/json/JsonTestSupport.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using model::GameInstanceState;

std::string readFile(const fs::path& file) {
  // A file that cannot be opened reads as an empty string: the stream iterator is at its end from
  // the start.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The game's lines starting with `prefix`, in order, without it.
std::vector<std::string> gameLines(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  // Searching backwards from position 0 can match only at the very start, so a prefix found later
  // in a line does not count.
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line.substr(prefix.size()));
  return found;
}

// The version a crash report names on its "Java Version:" line, up to the first comma.
std::string javaVersionOf(const std::string& report) {
  const std::string label = "Java Version: ";
  const auto start = report.find(label);
  if (start == std::string::npos)
    return "(no Java Version line)";
  const auto from = start + label.size();
  // When neither a comma nor a newline follows, the count is npos minus `from`, which is still
  // larger than what remains, so substr takes the rest of the report. "Java Version: 17.0.9,
  // Vendor" gives "17.0.9".
  return report.substr(from, report.find_first_of(",\n", from) - from);
}

// Adds the two steps the crash tests share. Both lean on the fixture: the launch is followed
// through play(), and the wait for reports is bounded by kPatience.
class GameLaunchTest : public GameLaunchFixture {
 protected:
  // Plays the release profile with the Java options `javaArgs`; the crash data of the instance,
  // which must have crashed.
  std::optional<model::CrashData> crashWith(const std::string& javaArgs) {
    editReleaseProfile([&](auto& profile) { profile.javaArgs = javaArgs; });
    const Launch launch = play();
    // Callers assert on the returned optional, so a launch without an instance stops them there.
    // An instance in another state fails the expectation below but still hands back whatever crash
    // data it has.
    if (!launch.instance)
      return std::nullopt;
    EXPECT_EQ(launch.instance->state, GameInstanceState::Crashed);
    return launch.instance->crash;
  }
  bool runUntilReports(std::size_t count) {
    // The wait ends at `count` reports or more, so a test that needs an exact number has to check
    // the size itself afterwards.
    return runUntil([&] { return services_->gameCrashReports()->reports().size() >= count; }, kPatience);
  }
};

TEST_F(GameLaunchTest, AFirstLaunchFetchesEveryFileOnceAndTheGameRunsWithWhatItWasHanded) {
  const Launch launch = play();
  ASSERT_TRUE(launch.instance);
  EXPECT_EQ(launch.instance->state, GameInstanceState::Ended) << launch.instance->errors.size();
  EXPECT_TRUE(launch.instance->errors.empty());

  // Every file of the version once: client, asset index, two asset objects, the log
  // configuration and both libraries.
  const auto fetches = services_->gameFiles()->allFetches();
  // The size counts distinct paths only. A file fetched twice would leave it at 7, which is why
  // the loop checks each count as well.
  EXPECT_EQ(fetches.size(), 7u);
  for (const auto& [path, count] : fetches)
    EXPECT_EQ(count, 1u) << path;

  const std::vector<std::string> lines = launch.lines();
  const fs::path libraries = work() / "libraries";
  // The whole string is compared, so the order matters too: the library comes first and the client
  // jar last, with a single colon between them.
  EXPECT_EQ(launch.gameLine("classpath "),
            (libraries / "net/quillmere/greeter/1.0/greeter-1.0.jar").string() + ":" +
                (work() / "versions/1.0/1.0.jar").string());
  const std::string natives = launch.gameLine("natives directory ");
  EXPECT_EQ(fs::path(natives).parent_path(), work() / "bin");
  // The prefix "natives " also matches the "natives directory " line, so that line's remainder
  // comes first in the expected list, before the names of the two unpacked files.
  EXPECT_EQ(gameLines(lines, "natives "),
            (std::vector<std::string>{"directory " + natives, "libtinygame.so", "tinygame/sound.cfg"}));
  // The natives directory sits directly in "bin", so an entry named one level above it would land
  // here.
  EXPECT_FALSE(fs::exists(work() / "bin" / "evil"));
  // The instance shows the end before its folders go.
  EXPECT_TRUE(runUntil([&] { return !fs::exists(natives); }, kPatience))
      << "the natives directory outlived the game";
  EXPECT_EQ(launch.gameLine("asset "), "Greetings from the asset tree.");
  const std::vector<std::string> arguments = gameLines(lines, "arg ");
  const auto assets = std::find(arguments.begin(), arguments.end(), "--assetsDir");
  // The end iterator is ruled out before stepping to the next element, and again before that
  // element is read: the option's value is the argument right after it.
  ASSERT_NE(assets, arguments.end());
  ASSERT_NE(assets + 1, arguments.end());
  EXPECT_EQ(fs::path(*(assets + 1)), work() / "assets" / "virtual" / "1");
  EXPECT_EQ(launch.gameLine("library "), "hello from the library, client");

  // The game's XML events arrive parsed, in the order written, with their levels.
  const auto classpath = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("classpath ", 0) == 0; });
  const auto library = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("library ", 0) == 0; });
  const auto done = std::find(lines.begin(), lines.end(), "done");
  // If "done" were missing, its iterator would be the end, and `library < done` would still hold
  // for a line that was found. The last condition excludes that.
  EXPECT_TRUE(classpath < library && library < done && done != lines.end());
  for (const LogEntry& entry : launch.log->entries()) {
    // Markup left in a message would mean that an event reached the window as raw text instead of
    // being parsed.
    EXPECT_EQ(entry.message.find("<log4j:"), std::string::npos) << entry.message;
    if (entry.message.rfind("library ", 0) == 0) {
      EXPECT_EQ(entry.level, LogEntry::Level::Warn);
    }
  }

  const auto download = downloadOf(*launch.instance);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->state, model::DownloadState::Succeeded);
  EXPECT_EQ(download->progress, 1.0);
  EXPECT_EQ(download->currentBytes, download->totalBytes);
  // Equal byte counts alone would also hold for a download that never counted anything, with both
  // at "0".
  EXPECT_NE(download->totalBytes, "0");
  EXPECT_GE(launcher_->mainWindowHidden(), 1) << "the launcher stayed in front of the game";
}

TEST_F(GameLaunchTest, ASecondLaunchTransfersNothing) {
  ASSERT_EQ(play().instance->state, GameInstanceState::Ended);
  // The first launch has filled the work directory by now. Both records are emptied so that what
  // is checked below belongs to the second launch alone.
  services_->gameFiles()->clearFetches();
  services_->delivery()->clearJournal();
  const Launch second = play();
  ASSERT_TRUE(second.instance);
  EXPECT_EQ(second.instance->state, GameInstanceState::Ended);
  EXPECT_TRUE(services_->gameFiles()->allFetches().empty());
  // Only paths containing "/c/" fail the test. Other requests to the delivery service are allowed
  // on a second launch.
  for (const auto& request : services_->delivery()->journal())
    EXPECT_EQ(request.path.find("/c/"), std::string::npos) << "runtime fetched again: " << request.path;
  const auto lines = second.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Quillmere client 1.0 is ready to start."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Nothing to download!"), lines.end());
}

TEST_F(GameLaunchTest, ALibraryCorruptedOnDiskIsFetchedAgainOnce) {
  ASSERT_EQ(play().instance->state, GameInstanceState::Ended);
  const fs::path jar = work() / "libraries/net/quillmere/greeter/1.0/greeter-1.0.jar";
  std::string bytes = readFile(jar);
  // Flipping one bit of the middle byte, for example 0x61 to 0x41, changes the content but keeps
  // the file's length, so a comparison of sizes alone would not notice the damage.
  bytes[bytes.size() / 2] ^= 0x20;
  std::ofstream(jar, std::ios::binary | std::ios::trunc) << bytes;
  services_->gameFiles()->clearFetches();
  EXPECT_EQ(play().instance->state, GameInstanceState::Ended);
  const auto fetches = services_->gameFiles()->allFetches();
  // One distinct path with a count of one shows both that the damaged jar was replaced and that
  // the intact files were left alone.
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches.begin()->first, "/libraries/net/quillmere/greeter/1.0/greeter-1.0.jar");
  EXPECT_EQ(fetches.begin()->second, 1u);
}

TEST_F(GameLaunchTest, AJarTheServiceCorruptsTwiceIsRetriedUntilItIsRight) {
  const std::string path = "/legacy/versions/1.0/1.0.jar";
  services_->gameFiles()->corruptNext(path, 2);
  const Launch launch = play();
  ASSERT_TRUE(launch.instance);
  EXPECT_EQ(launch.instance->state, GameInstanceState::Ended);
  // Two corrupted answers and the good one that follows make three fetches.
  EXPECT_EQ(services_->gameFiles()->fetches(path), 3u);
  EXPECT_EQ(launch.gameLine("library "), "hello from the library, client");
}

TEST_F(GameLaunchTest, AGameThatCrashesIsShownWithItsReportWhichTheServiceReceives) {
  const std::optional<model::CrashData> crashed = crashWith("-Dtinygame.exitCode=3");
  ASSERT_TRUE(crashed);
  const model::CrashData& crash = *crashed;
  EXPECT_EQ(crash.exitCode, 3);
  EXPECT_EQ(fs::path(crash.crashReportFile).parent_path(), work() / "crash-reports");
  // The model carries the full text of the report file, not a summary, so the two can be compared
  // directly. The same text is expected in the service's copy below.
  EXPECT_EQ(crash.crashReport, readFile(crash.crashReportFile));
  // The instance reaching its crashed state does not mean the report has arrived, so the test
  // waits for it. Stopping here on failure also keeps `reports[0]` from being read out of an empty
  // list.
  ASSERT_TRUE(runUntilReports(1));
  const auto reports = services_->gameCrashReports()->reports();
  ASSERT_EQ(reports.size(), 1u);
  const Json::Value report = json_test::parsed(reports[0]);
  EXPECT_EQ(report["version"].asString(), "1.0");
  EXPECT_EQ(report["report"].asString(), crash.crashReport);
  EXPECT_EQ(report["environment"]["java.version"].asString(), javaVersionOf(crash.crashReport));
  // Without this, the comparison above would also pass if the crash report and the service's copy
  // both said "unknown".
  EXPECT_NE(report["environment"]["java.version"].asString(), "unknown");
  EXPECT_EQ(report["environment"]["os.name"].asString(), "linux");
  EXPECT_EQ(report["environment"]["launcher.version"].asInt(), -1);
  // The window comes back on the event thread, after the report may already have arrived.
  EXPECT_TRUE(runUntil([&] { return launcher_->mainWindowShown() >= 1; }, kPatience))
      << "the launcher did not come back after the crash";
}

TEST_F(GameLaunchTest, AJvmFatalErrorEndsWithTheRuntimesErrorFile) {
  // The first option turns off the JVM's core dump, so the deliberate crash leaves only the error
  // file the test looks for.
  const std::optional<model::CrashData> crash = crashWith("-XX:-CreateCoredumpOnCrash -Dtinygame.fatal=true");
  ASSERT_TRUE(crash);
  EXPECT_NE(crash->exitCode, 0);
  // HotSpot names its fatal error log "hs_err_pid" followed by the process id, so only the fixed
  // part of the name can be matched.
  EXPECT_NE(crash->crashReportFile.find("hs_err_pid"), std::string::npos) << crash->crashReportFile;
  EXPECT_NE(crash->crashReport.find("A fatal error has been detected"), std::string::npos);
}

TEST_F(GameLaunchTest, TheRuntimeComesFromTheDeliveryServiceAndIsUsed) {
  const Launch launch = play();
  ASSERT_TRUE(launch.instance);
  EXPECT_EQ(launch.instance->state, GameInstanceState::Ended);
  const fs::path java = runtimeDirectory() / "bin" / "java";
  struct stat info {};
  // `info` is filled only when stat succeeds, so the mode must not be examined after a failure.
  ASSERT_EQ(::stat(java.c_str(), &info), 0) << java;
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(launch.gameLine("runtime "), "delivered");
  const std::vector<double> progress = progressSeen();
  ASSERT_FALSE(progress.empty());
  // Repeated values pass, since sorted here means that progress never goes down.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // The two ranges meet without overlapping: 0.75 satisfies the first, 0.9 only the second, and
  // 1.0 neither. Progress that jumped straight to 1.0 would fail both checks.
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p >= 0.7 && p < 0.9; }));
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p >= 0.9 && p < 1.0; }));
}

TEST_F(GameLaunchTest, OfflineTheInstalledRuntimeStillLaunches) {
  // This launch installs the runtime while its service can still be reached. It has to come before
  // the switch to offline, or the second launch would have nothing to use.
  ASSERT_EQ(play().instance->state, GameInstanceState::Ended);
  launcher_->takeRuntimeServiceOffline();
  EXPECT_EQ(play().instance->state, GameInstanceState::Ended);
}

TEST_F(GameLaunchTest, OfflineWithoutTheRuntimeTheLaunchFailsToDownloadIt) {
  // Going offline before the first launch in a fresh home means that no runtime is installed yet.
  launcher_->takeRuntimeServiceOffline();
  const Launch launch = play();
  ASSERT_TRUE(launch.instance);
  EXPECT_EQ(launch.instance->state, GameInstanceState::LaunchFailed);
  ASSERT_EQ(launch.instance->errors.size(), 1u);
  EXPECT_EQ(launch.instance->errors[0].error, model::LaunchErrors::FAILED_TO_DOWNLOAD);
  EXPECT_EQ(launch.instance->errors[0].details.value_or(""), "Couldn't download manifest of Java runtime versions.");
}

TEST_F(GameLaunchTest, AProfilesOwnJavaThatIsTooNewIsRefusedBeforeTheGameStarts) {
  // The version asks for Java 8 while the profile names a newer Java of its own, so the two
  // conflict. The version has to be offered before the launcher starts and reads the manifest.
  offerVersion("1.0-java8", [](Json::Value& version) { version["javaVersion"]["majorVersion"] = 8; });
  editReleaseProfile([](auto& profile) { profile.javaDir = QUILL_JDK_JAVA; });
  const Launch launch = play();
  ASSERT_TRUE(launch.instance);
  EXPECT_EQ(launch.instance->state, GameInstanceState::LaunchFailed);
  ASSERT_EQ(launch.instance->errors.size(), 1u);
  const model::LaunchError& error = launch.instance->errors[0];
  EXPECT_EQ(error.error, model::LaunchErrors::JAVA_VERSION_REQ_NOT_MET);
  ASSERT_TRUE(error.data);
  EXPECT_EQ(error.data->at("RequiredJREVersion"), "8");
  // Only the first two characters are compared, so 17.0.1 and 17.0.9 both pass and the test does
  // not depend on the JDK's update.
  EXPECT_EQ(error.data->at("JREVersion").substr(0, 2), "17");
  EXPECT_EQ(launch.gameLine("arg "), "(none)") << "the game ran";
}

TEST_F(GameLaunchTest, TwoUnresolvableLibrariesFailTheLaunchWithBothErrorsAndNoStarter) {
  offerVersion("1.0-broken", [](Json::Value& version) {
    Json::Value first;
    first["name"] = "net.quillmere:first:1.0";
    first["downloads"]["artifact"]["url"] = "http://127.0.0.1:1/first.jar";
    first["downloads"]["artifact"]["sha1"] = std::string(40, 'a');
    // The copy is independent of `first`. It then gains a size and loses its hash, so each library
    // lacks a different field: the first has no size, the second no sha1. That lets the test tell
    // the two errors apart.
    Json::Value second = first;
    second["name"] = "net.quillmere:second:1.0";
    second["downloads"]["artifact"]["size"] = 10;
    second["downloads"]["artifact"].removeMember("sha1");
    version["libraries"].append(first);
    version["libraries"].append(second);
  });
  const Launch launch = play();
  ASSERT_TRUE(launch.instance);
  EXPECT_EQ(launch.instance->state, GameInstanceState::LaunchFailed);
  // Two errors show that checking continues past the first bad library. They are expected in the
  // order in which the libraries were appended.
  ASSERT_EQ(launch.instance->errors.size(), 2u);
  EXPECT_EQ(launch.instance->errors[0].error, model::LaunchErrors::CORRUPT_VERSION);
  EXPECT_NE(launch.instance->errors[0].details.value_or("").find("'size'"), std::string::npos);
  EXPECT_NE(launch.instance->errors[0].details.value_or("").find("first"), std::string::npos);
  EXPECT_EQ(launch.instance->errors[1].error, model::LaunchErrors::CORRUPT_VERSION);
  EXPECT_NE(launch.instance->errors[1].details.value_or("").find("'sha1'"), std::string::npos);
  EXPECT_NE(launch.instance->errors[1].details.value_or("").find("second"), std::string::npos);
  EXPECT_FALSE(log_.contains("Creating ClientStarter"));
  // Nothing at all may be fetched, not even the version's valid files, because the launch fails
  // before any transfer begins.
  EXPECT_TRUE(services_->gameFiles()->allFetches().empty());
}

TEST_F(GameLaunchTest, JavaVariablesOfTheLaunchersEnvironmentDoNotReachTheGame) {
  // Both variables are set in this process, whose environment a child process would inherit. They
  // must be planted before the clearing below for the test to show anything.
  home_.set("JAVA_TOOL_OPTIONS", "-Dplanted=1");
  home_.set("JDK_JAVA_OPTIONS", "-Dplanted=2");
  // What the launcher does as it starts.
  clearJavaEnvironment();
  const Launch launch = play();
  ASSERT_TRUE(launch.instance);
  EXPECT_EQ(launch.instance->state, GameInstanceState::Ended);
  EXPECT_EQ(gameLines(launch.lines(), "env "), std::vector<std::string>{});
  // A JVM that honours one of these variables prints a "Picked up" line, so its absence is a
  // second sign besides the missing "env " lines.
  for (const std::string& line : launch.lines())
    EXPECT_EQ(line.find("Picked up"), std::string::npos) << line;
}

// The signed-in account's access token, on the game's command line as its session and planted
// once more in the profile's Java options (which the game echoes), reaches neither the
// launcher's log file nor the crash report the service receives nor the crash reporter's events.
TEST_F(GameLaunchTest, APlantedAccessTokenLeaksNowhere) {
  // The ledger is one instance for the whole process, so secrets recorded by an earlier test are
  // dropped before this one signs in.
  fakes::SecretLedger::instance().clear();
  // As the launcher does as it starts (the capture of records ends here).
  varnok::filesystem::posix_filesystem files;
  // The log file lies in the work directory, so the scan of that directory at the end covers it
  // too.
  openLogFile(files, varnok::filesystem::path(work().string()) / "launcher_log.txt", false);
  const client::MethodAnswer signedIn = launcher_->signInLegacyAccount();
  ASSERT_TRUE(signedIn.success) << signedIn.errorCode << ": " << signedIn.errorMessage;
  std::string token;
  for (const std::string& secret : fakes::SecretLedger::instance().secrets())
    if (std::count(secret.begin(), secret.end(), '.') == 2)
      token = secret;
  ASSERT_FALSE(token.empty()) << "the account server issued no token";
  // The exit code makes the game crash, so a crash report is sent while the token is among the
  // Java options.
  editReleaseProfile([&](auto& profile) { profile.javaArgs = "-Dtinygame.exitCode=3 -Dplanted=" + token; });
  const Launch launch = play();
  ASSERT_TRUE(launch.instance);
  EXPECT_EQ(launch.instance->state, GameInstanceState::Crashed);
  // The account played, with its session on the command line; the log window masks what the
  // log file masks: the session line, and the player's name, which is on the scrub list too.
  const std::vector<std::string> arguments = gameLines(launch.lines(), "arg ");
  const auto username = std::find(arguments.begin(), arguments.end(), "--username");
  ASSERT_NE(username, arguments.end()) << ::testing::PrintToString(arguments);
  ASSERT_NE(username + 1, arguments.end());
  EXPECT_EQ(*(username + 1), "...") << "the signed-in account's name, masked";
  EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "LocalCleo"), arguments.end());
  const std::string session = launch.gameLine("(Session ID is token:");
  // The remainder must consist of '#' characters and a closing bracket: "###)" has size 4, so
  // three '#' and ")" are expected. If the line is missing, "(none)" is compared with "#####)" and
  // the test fails.
  EXPECT_EQ(session, std::string(session.size() - 1, '#') + ")");
  // The report must have arrived before the scan, or the scan could finish without having covered
  // it.
  ASSERT_TRUE(runUntilReports(1));
  std::vector<std::string> captured = testsupport::LogCapture::breadcrumbs();
  for (const std::string& report : testsupport::LogCapture::reports())
    captured.push_back(report);
  EXPECT_EQ(fakes::findLeakedSecrets(work(), captured), std::vector<std::string>{});
  EXPECT_NE(readFile(work() / "launcher_log.txt").find("-Dplanted="), std::string::npos)
      << "the planted option never reached the log: the scan proves nothing";
}

}  // namespace
}  // namespace e2e

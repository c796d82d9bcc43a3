/*
 * Takes game launches from start to end and checks what they leave in the stored instance, in the
 * crash data given to the end callback and in the log. One suite runs real shell scripts through
 * Process, so output, exit codes and crash-report files take the real path; most other tests use a
 * scripted process that ends or refuses a step on command. The log consumer and the cleanup
 * folders are set before Start, which takes the process and the end callback. However a launch
 * ends, the end callback is expected once, and the first end decides the final state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/process/Process.h"
#include "tests/launcher/core/game/callbacks/GameCallbacksTestSupport.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"

namespace {

using model::GameInstanceState;
using model::LaunchErrors;
using quillmere_java::GameCallbacks;

// The texts of the last `count` entries, oldest first.
std::vector<std::string> lastTexts(const std::vector<LogEntry>& entries, std::size_t count) {
  // With fewer entries than asked for, `count` is cut to what is there, so the start index can't
  // go below zero: 2 entries and a count of 5 start at 0, 5 entries and a count of 2 start at 3. A
  // count of 0 gives an empty list.
  std::vector<std::string> texts;
  for (std::size_t i = entries.size() - std::min(count, entries.size()); i < entries.size(); ++i)
    texts.push_back(entries[i].toString());
  return texts;
}

// A shell script run as the game, and what its end must leave.
struct EndCase {
  // Also becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest demands.
  const char* name;
  // Run by /bin/sh in the work directory; "$W" is the work directory.
  std::string script;
  // Files made in the work directory before the start: name and content ("fifo" makes a FIFO).
  std::vector<std::pair<std::string, std::string>> files;
  // Ended means that no crash data may exist at all; the exit code and both report fields are then
  // not compared.
  GameInstanceState state;
  // A game killed by a signal has the negated signal number here: -11 for SIGSEGV.
  int exitCode;
  std::string reportFile;  // below the work directory; empty: none
  // Empty in two different cases. A report that can't be read keeps its path in reportFile, as
  // gone.txt and pipe.txt do; a file turned down before reading, for its extension or its place,
  // leaves both fields empty.
  std::string report;
  // A minimum: other records may be there as well.
  std::vector<std::string> logged;       // records the launcher's log must hold
  // Complete, unlike `logged`: the number of events must match, so an empty list means that none
  // may be sent.
  std::vector<std::string> reports;      // crash-report events
  // Left empty, it checks nothing, since the comparison is then between two empty lists.
  std::vector<std::string> lastEntries;  // the delivered entries must end with these
};

// GoogleTest finds this by the argument's type and prints the name for a failed case, where it
// would otherwise dump the object's bytes.
void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

// The text in the game's output that comes before the path of its crash report. The scripts put it
// inside a single-quoted printf format, which works because it has no percent sign, backslash or
// single quote.
const std::string kMarker = "#@!@# Game crashed! Crash report saved to: #@!@# ";

// Combines the shared fixture with the parameter, so that each row gets its own callbacks, work
// directory and end record.
class GameEndTest : public testsupport::GameCallbacksTestBase,
                    public ::testing::WithParamInterface<EndCase> {};

// Makes the row's files, runs its script as the game, waits for the end and then compares the
// model, the callback's crash data, the log, the reported events and the delivered entries.
TEST_P(GameEndTest, RecordsTheEndInTheModel) {
  for (const auto& [name, content] : GetParam().files) {
    const std::string file = work() + "/" + name;
    // A FIFO has to be made with mkfifo. Opening one blocks until the other side is opened too, so
    // a launcher that simply opened the named report would hang here, and the wait for the end
    // would fail.
    if (content == "fifo")
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else
      std::ofstream(file) << content;
  }
  auto callbacks = makeCallbacks(filesystem_);
  auto consumer = std::make_shared<testsupport::RecordingConsumer>();
  // Set before the start, so that the first line of output is delivered as well.
  callbacks->SetLogConsumer(consumer);
  // The shell gets W as a variable set in front of the script, which lets the rows name files in a
  // work directory that is known only at run time.
  auto process = Process::create(filesystem_, varnok::filesystem::path(work()),
                                 varnok::filesystem::path("/bin/sh"),
                                 {"-c", "W=\"" + work() + "\"; " + GetParam().script});
  callbacks->Start(process, end_.callback());
  // The end of a real process comes in from elsewhere, so nothing below may be read before this
  // returns. It is an ASSERT because without an end the later checks would mean nothing.
  ASSERT_TRUE(end_.waitForEnd());

  const model::GameInstance game = instance();
  EXPECT_EQ(game.state, GetParam().state);
  // The end callback writes these fields under the same mutex.
  std::lock_guard lock(end_.mutex);
  EXPECT_EQ(end_.calls, 1);
  if (GetParam().state == GameInstanceState::Ended) {
    EXPECT_EQ(end_.crash, nullptr);
    EXPECT_FALSE(game.crash.has_value());
  } else {
    ASSERT_NE(end_.crash, nullptr);
    ASSERT_TRUE(game.crash.has_value());
    // The crash exists twice, once as handed to the callback and once as stored in the model. Both
    // copies must say the same.
    for (const model::CrashData* crash :
         std::vector<const model::CrashData*>{end_.crash.get(), &*game.crash}) {
      EXPECT_EQ(crash->versionId, kVersionId);
      EXPECT_EQ(crash->exitCode, GetParam().exitCode);
      // Rows give the path below the work directory, while the launcher reports it in full. An
      // empty name stays empty and doesn't turn into the bare directory.
      EXPECT_EQ(crash->crashReportFile,
                GetParam().reportFile.empty() ? "" : work() + "/" + GetParam().reportFile);
      EXPECT_EQ(crash->crashReport, GetParam().report);
    }
  }
  for (const std::string& record : GetParam().logged)
    EXPECT_TRUE(log_.contains(record)) << record;
  // The number is compared first, so an unexpected event fails the test; the texts are then
  // searched for, since an event may hold more than the expected words.
  const std::vector<std::string> events = testsupport::LogCapture::reports();
  EXPECT_EQ(events.size(), GetParam().reports.size());
  for (const std::string& event : GetParam().reports) {
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const std::string& sent) {
      return sent.find(event) != std::string::npos;
    })) << event;
  }
  EXPECT_EQ(lastTexts(consumer->entries(), GetParam().lastEntries.size()), GetParam().lastEntries);
}

// In the scripts "\\n" reaches printf as \n. 'a\n\n  \r' makes two entries, "a" and an empty one;
// the blanks and carriage return left over make none. Of two markers the older counts, even if its
// file is gone: there.txt is readable but isn't used once gone.txt has failed. A path may be
// relative to the game directory, but it must stay inside it, also after links are followed. The
// runtime's own marker is different: its path stands on the line after the text.
INSTANTIATE_TEST_SUITE_P(
    Ends,
    GameEndTest,
    ::testing::Values(
        EndCase{"ExitZeroEnds",
                "echo started; exit 0",
                {},
                GameInstanceState::Ended,
                0,
                "",
                "",
                {"Process ended with exit code 0"},
                {},
                {"Game/game () Info started",
                 "Launcher/monitor (Process Monitor) Info Process ended with exit code 0"}},
        EndCase{"ExitOneWithoutMarkerCrashes",
                "echo working; exit 1",
                {},
                GameInstanceState::Crashed,
                1,
                "",
                "",
                {},
                {},
                {"Launcher/monitor (Process Monitor) Fatal Process crashed with exit code 1"}},
        EndCase{"SignalIsANegativeExitCode",
                "kill -SEGV $$",
                {},
                GameInstanceState::Crashed,
                -11,
                "",
                "",
                {},
                {},
                {"Launcher/monitor (Process Monitor) Fatal Process crashed with exit code -11"}},
        EndCase{"LastLineWithoutLineFeedIsALauncherEntry",
                "printf 'no line feed'; exit 0",
                {},
                GameInstanceState::Ended,
                0,
                "",
                "",
                {},
                {},
                {"Launcher/launcher (main) Info no line feed",
                 "Launcher/monitor (Process Monitor) Info Process ended with exit code 0"}},
        EndCase{"OnlyALineBreakLeftMakesNoEntry",
                "printf 'a\\n\\n  \\r'; exit 0",
                {},
                GameInstanceState::Ended,
                0,
                "",
                "",
                {},
                {},
                {"Game/game () Info a", "Game/game () Info ",
                 "Launcher/monitor (Process Monitor) Info Process ended with exit code 0"}},
        EndCase{"GameMarkerWithBlanksAndCarriageReturn",
                "printf '" + kMarker + "%s  \\r\\n' \"$W/crash.txt\"; exit 255",
                {{"crash.txt", "---- Game crash report ----\nboom\n"}},
                GameInstanceState::Crashed,
                255,
                "crash.txt",
                "---- Game crash report ----\nboom\n",
                {},
                {},
                {}},
        EndCase{"LogExtensionInCapitalsIsAnUnknownFormat",
                "printf '" + kMarker + "%s\\n' \"$W/crash.LOG\"; exit 1",
                {{"crash.LOG", "report"}},
                GameInstanceState::Crashed,
                1,
                "",
                "",
                {"Tried to crash report a file with unknown format: "},
                {"Tried to crash report a file with unknown format"},
                {}},
        EndCase{"MissingFileStopsTheSearch",
                "printf '" + kMarker + "%s\\n" + kMarker +
                    "%s\\n' \"$W/gone.txt\" "
                    "\"$W/there.txt\"; exit 1",
                {{"there.txt", "later report"}},
                GameInstanceState::Crashed,
                1,
                "gone.txt",
                "",
                {"Couldn't read crash report at ####"},
                {"Failed to read crash report"},
                {}},
        EndCase{"OlderOfTwoMarkersCounts",
                "printf '" + kMarker + "%s\\nmore\\n" + kMarker +
                    "%s\\n' \"$W/first.txt\" "
                    "\"$W/second.txt\"; exit 1",
                {{"first.txt", "first report"}, {"second.txt", "second report"}},
                GameInstanceState::Crashed,
                1,
                "first.txt",
                "first report",
                {},
                {},
                {}},
        EndCase{"RuntimeMarkerOverTwoPlainLines",
                "printf '#\\n# An error report file with more information is saved as:\\n"
                "# %s\\n#\\n' \"$W/hs_err_pid7.log\"; exit 134",
                {{"hs_err_pid7.log", "# A fatal error has been detected by the Java Runtime"}},
                GameInstanceState::Crashed,
                134,
                "hs_err_pid7.log",
                "# A fatal error has been detected by the Java Runtime",
                {},
                {},
                {}},
        EndCase{"RelativePathIsTheGameDirectorys",
                "printf '" + kMarker + "rel.txt\\n'; exit 1",
                {{"rel.txt", "relative report"}},
                GameInstanceState::Crashed,
                1,
                "rel.txt",
                "relative report",
                {},
                {},
                {}},
        EndCase{"AFileOutsideTheGameDirectoryIsNotRead",
                "echo private > \"$W/../outside.txt\"; printf '" + kMarker +
                    "%s\\n' \"$W/../outside.txt\"; exit 1",
                {},
                GameInstanceState::Crashed,
                1,
                "",
                "",
                {"Not reading crash report at ####"},
                {},
                {}},
        EndCase{"ALinkOutOfTheGameDirectoryIsNotRead",
                "echo private > \"$W/../outside.txt\"; ln -s \"$W/../outside.txt\" \"$W/link.txt\"; "
                "printf '" + kMarker + "%s\\n' \"$W/link.txt\"; exit 1",
                {},
                GameInstanceState::Crashed,
                1,
                "",
                "",
                {"Not reading crash report at ####"},
                {},
                {}},
        EndCase{"FifoNamedAsTheReportIsNotWaitedOn",
                "printf '" + kMarker + "%s\\n' \"$W/pipe.txt\"; exit 1",
                {{"pipe.txt", "fifo"}},
                GameInstanceState::Crashed,
                1,
                "pipe.txt",
                "",
                {"Couldn't read crash report at ####"},
                {"Failed to read crash report"},
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Steps are called directly here, mostly with a ScriptedProcess. Its end, like a launch failure,
// is handled before the call returns, so these tests read the end record without waiting.
class GameCallbacksTest : public testsupport::GameCallbacksTestBase {};

TEST_F(GameCallbacksTest, LaunchFailureWithoutErrors) {
  auto callbacks = makeCallbacks(filesystem_);
  auto consumer = std::make_shared<testsupport::RecordingConsumer>();
  callbacks->SetLogConsumer(consumer);
  callbacks->Start(std::make_shared<testsupport::ScriptedProcess>(), end_.callback());
  // No errors are given, so there are no details to show and a fixed text takes their place in the
  // crash report and in the last log entry. The exit code is -1, as no process has ended.
  callbacks->OnLaunchFailed({});
  EXPECT_EQ(instance().state, GameInstanceState::LaunchFailed);
  ASSERT_EQ(end_.calls, 1);
  ASSERT_NE(end_.crash, nullptr);
  EXPECT_EQ(end_.crash->exitCode, -1);
  EXPECT_EQ(end_.crash->versionId, kVersionId);
  EXPECT_EQ(end_.crash->crashReport, "Game failed to launch");
  EXPECT_EQ(end_.crash->crashReportFile, "");
  const std::vector<LogEntry> entries = consumer->entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().toString(),
            "Launcher/monitor (Process Monitor) Fatal Game failed to launch");
}

TEST_F(GameCallbacksTest, SecondFailureAppendsItsErrorsAndEndsNothingMore) {
  auto callbacks = makeCallbacks(filesystem_);
  callbacks->Start(std::make_shared<testsupport::ScriptedProcess>(), end_.callback());
  callbacks->OnLaunchFailed(
      {model::LaunchError(LaunchErrors::FAILED_TO_DOWNLOAD).addDetails("no network")});
  // A later failure adds to the list but doesn't end the launch again: 1 + 2 errors give 3 in the
  // order they came, so index 2 is the last one of this call.
  callbacks->OnLaunchFailed({model::LaunchError(LaunchErrors::CANT_EXTRACT_NATIVES),
                             model::LaunchError(LaunchErrors::INTERNAL_ERROR)});
  const model::GameInstance game = instance();
  EXPECT_EQ(game.state, GameInstanceState::LaunchFailed);
  ASSERT_EQ(game.errors.size(), 3u);
  EXPECT_EQ(game.errors[0].error, LaunchErrors::FAILED_TO_DOWNLOAD);
  EXPECT_EQ(game.errors[2].error, LaunchErrors::INTERNAL_ERROR);
  EXPECT_EQ(end_.calls, 1);
  ASSERT_NE(end_.crash, nullptr);
  // Taken from the first failure's details; the crash data was handed out before the second
  // failure arrived.
  EXPECT_EQ(end_.crash->crashReport, "no network");
}

TEST_F(GameCallbacksTest, EndAfterALaunchFailureKeepsTheFailure) {
  auto callbacks = makeCallbacks(filesystem_);
  auto process = std::make_shared<testsupport::ScriptedProcess>();
  callbacks->Start(process, end_.callback());
  EXPECT_EQ(instance().state, GameInstanceState::Running);
  callbacks->OnLaunchFailed({});
  // Exit code 0 would normally lead to Ended. After the failure it changes neither the state nor
  // the number of callback calls.
  process->end(0);
  EXPECT_EQ(instance().state, GameInstanceState::LaunchFailed);
  EXPECT_EQ(end_.calls, 1);
}

TEST_F(GameCallbacksTest, GameThatEndsDuringTheStartIsNotShownRunning) {
  auto callbacks = makeCallbacks(filesystem_);
  auto process = std::make_shared<testsupport::ScriptedProcess>();
  // Makes the process exit while Start is still subscribing to its end. If Start set Running after
  // that without a check, the instance would show a running game for good.
  process->exitAtSubscription = 0;
  callbacks->Start(process, end_.callback());
  EXPECT_EQ(instance().state, GameInstanceState::Ended);
  EXPECT_EQ(end_.calls, 1);
}

// One way for Start to fail. `refuse` prepares the process, and the other fields are what the
// resulting launch error must hold.
struct StartFailureCase {
  const char* name;
  std::function<void(testsupport::ScriptedProcess&)> refuse;
  LaunchErrors error;
  // Expected twice: as the details of the error and as the text of the crash report.
  std::string details;
  // Whether the error names the Java executable. It does when the pipe or the start is refused,
  // but not when only watching for the exit fails.
  bool withFile;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class GameStartFailureTest : public testsupport::GameCallbacksTestBase,
                             public ::testing::WithParamInterface<StartFailureCase> {};

// Start doesn't throw to its caller when a step is refused. The failure shows as the single error
// in the model and as one call of the end callback.
TEST_P(GameStartFailureTest, EndsTheLaunchWithItsError) {
  auto callbacks = makeCallbacks(filesystem_);
  auto process = std::make_shared<testsupport::ScriptedProcess>();
  GetParam().refuse(*process);
  callbacks->Start(process, end_.callback());
  const model::GameInstance game = instance();
  EXPECT_EQ(game.state, GameInstanceState::LaunchFailed);
  ASSERT_EQ(game.errors.size(), 1u);
  EXPECT_EQ(game.errors[0].error, GetParam().error);
  EXPECT_EQ(game.errors[0].details, GetParam().details);
  // Stops the test on a mismatch, so the file is read below only when it is there.
  ASSERT_EQ(game.errors[0].file.has_value(), GetParam().withFile);
  if (GetParam().withFile) {
    EXPECT_EQ(game.errors[0].file->path, "/opt/runtime/bin/java");
  }
  ASSERT_EQ(end_.calls, 1);
  EXPECT_EQ(end_.crash->crashReport, GetParam().details);
}

// The rows differ in the flag they set, and each flag leads to its own error code, which tells a
// failed launch of Java from a failure to monitor it.
INSTANTIATE_TEST_SUITE_P(
    Steps,
    GameStartFailureTest,
    ::testing::Values(
        StartFailureCase{"Pipe", [](testsupport::ScriptedProcess& p) { p.refuseRedirect = true; },
                         LaunchErrors::CANT_MONITOR_GAME_OUTPUT, "pipe refused", true},
        StartFailureCase{"Start", [](testsupport::ScriptedProcess& p) { p.refuseStart = true; },
                         LaunchErrors::CANT_RUN_JAVA, "start refused", true},
        StartFailureCase{"ExitWatch",
                         [](testsupport::ScriptedProcess& p) { p.refuseExitWatch = true; },
                         LaunchErrors::CANT_MONITOR_GAME, "exit watch refused", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameCallbacksTest, MissingJavaCannotRun) {
  auto callbacks = makeCallbacks(filesystem_);
  // A real Process this time, with a program path that was never created in the work directory, so
  // the failure comes from the system and not from a script.
  callbacks->Start(Process::create(filesystem_, varnok::filesystem::path(work()),
                                   varnok::filesystem::path(work() + "/no-java"), {}),
                   end_.callback());
  const model::GameInstance game = instance();
  ASSERT_EQ(game.errors.size(), 1u);
  EXPECT_EQ(game.errors[0].error, LaunchErrors::CANT_RUN_JAVA);
  // Compared with the system's own message for ENOENT, so the test doesn't depend on its wording.
  EXPECT_EQ(game.errors[0].details, std::system_category().message(ENOENT));
}

TEST_F(GameCallbacksTest, MarkDownloadingGoesOnWithTheStart) {
  auto callbacks = makeCallbacks(filesystem_);
  // Called without a process or a Start: besides changing the state, it must pass the instance's
  // id on to the start, or a launch would stay at downloading.
  callbacks->MarkDownloading();
  EXPECT_EQ(instance().state, GameInstanceState::Downloading);
  EXPECT_EQ(startedWithToken_, kInstanceId);
}

TEST_F(GameCallbacksTest, CleanupFolderLinksAreRemovedNotFollowed) {
  const std::filesystem::path natives = home_.workDirectory() / "bin" / "natives";
  const std::filesystem::path outside = home_.workDirectory() / "saves";
  std::filesystem::create_directories(natives);
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "world.dat") << "keep";
  // The link sits inside the folder to be removed and points at the saves. A removal that followed
  // it would delete world.dat, so the link itself must go and its target stay.
  std::filesystem::create_directory_symlink(outside, natives / "link");
  auto callbacks = makeCallbacks(filesystem_);
  callbacks->AddCleanupFolder(varnok::filesystem::path(natives.string()));
  auto process = std::make_shared<testsupport::ScriptedProcess>();
  callbacks->Start(process, end_.callback());
  process->end(0);
  EXPECT_FALSE(std::filesystem::exists(natives));
  EXPECT_TRUE(std::filesystem::exists(outside / "world.dat"));
}

TEST_F(GameCallbacksTest, CleanupFoldersGoAtTheEndAndAFailureIsReportedOnce) {
  using varnok::filesystem::fs_operation;
  // Declared before the callbacks that are made with it, so it is destroyed after them.
  varnok::filesystem::fault_injecting_filesystem faulty(filesystem_);
  const std::filesystem::path natives = home_.workDirectory() / "bin" / "natives";
  const std::filesystem::path stuck = home_.workDirectory() / "bin" / "stuck";
  std::filesystem::create_directories(natives / "lib");
  std::filesystem::create_directories(stuck);
  std::ofstream(natives / "lib" / "liblwjgl.so") << "x";
  // Only removing the "stuck" directory fails. The natives folder, with a nested directory and a
  // file in it, goes through the wrapper to the real file system.
  faulty.inject({fs_operation::remove_directory,
                 std::make_error_code(std::errc::device_or_resource_busy),
                 varnok::filesystem::path(stuck.string())});
  auto callbacks = makeCallbacks(faulty);
  callbacks->AddCleanupFolder(varnok::filesystem::path(natives.string()));
  callbacks->AddCleanupFolder(varnok::filesystem::path(stuck.string()));
  auto process = std::make_shared<testsupport::ScriptedProcess>();
  callbacks->Start(process, end_.callback());
  // A running game may still be using the natives, so they have to stay until it ends.
  EXPECT_TRUE(std::filesystem::exists(natives)) << "removed before the end";
  process->end(0);
  EXPECT_FALSE(std::filesystem::exists(natives));
  // One folder failed, so there is one record and one event; natives, added before it, is gone all
  // the same.
  EXPECT_EQ(log_.count("Couldn't remove "), 1u);
  // The record gives the error as category and number. The injected device_or_resource_busy is
  // EBUSY in the generic category.
  EXPECT_TRUE(log_.contains(": generic:" + std::to_string(EBUSY)));
  EXPECT_EQ(testsupport::LogCapture::reports().size(), 1u);
  // A folder that can't be removed doesn't keep the end callback from being called.
  EXPECT_EQ(end_.calls, 1);
}

}  // namespace

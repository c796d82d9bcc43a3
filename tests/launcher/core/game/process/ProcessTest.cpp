/*
 * Runs a real helper program through Process and checks what comes back: output chunks, exit code,
 * environment, signal state, working directory and cleanup. Most tests go through startRecorded,
 * which redirects the output, starts the child and then subscribes to its exit, while a shared
 * ProcessRecord collects the reports. The test thread waits on that record before it judges the
 * result. Tests that need another order, such as subscribing late or twice, call Process directly.
 * The last part covers pipe names and the quoting of command-line arguments.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/core/game/process/Process.h"
#include "launcher/core/game/process/QuoteArgument.h"
#include "tests/launcher/core/game/process/ProcessRecorder.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ProcessRecord;
using testsupport::startRecorded;

// The helper's first argument selects what it does, for instance `print`, `exit` or `wait`.
const std::string kChild = QUILL_TEST_CHILD;

// Gives the alphabet over and over: a size of 28 ends in `zab`. Since 4096 leaves a remainder of
// 14 when divided by 26, neighbouring chunks of that size begin with different letters, and
// swapped chunks would show up in a comparison.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// The iterator holds a descriptor on the directory while it counts, so the result includes that
// one as well. Compare two results with each other rather than with a fixed number.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// True once `pid` is no child of ours any more (reaped), waiting at most `limit`.
bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child in place, so this check never reaps it by itself. While the
    // child runs or is a zombie the call returns 0; ECHILD comes once somebody else has collected
    // it.
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD)
      return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// work_ is initialised from home_, so home_ must stay declared before it.
class ProcessTest : public ::testing::Test {
 protected:
  testsupport::TemporaryHome home_;
  varnok::filesystem::posix_filesystem filesystem_;
  std::string work_ = home_.workDirectory().string();
};

struct ChildCase {
  const char* name;
  std::vector<std::string> arguments;
  // Also decides whether the log must contain the message about giving up on the pipe; for the
  // other children that message must be absent.
  bool outputOutlivesChild;  // something the child left behind holds the pipe
  // Checks what the child reported once its exit came.
  std::function<void(ProcessRecord& record, const std::string& work)> check;
};

// GoogleTest finds this overload by argument type and prints the case's name; otherwise it would
// fall back to a dump of the struct's bytes.
void PrintTo(const ChildCase& c, std::ostream* out) {
  *out << c.name;
}

class ProcessChildTest : public ProcessTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(ProcessChildTest, ReportsOutputThenExit) {
  testsupport::LogCapture log;
  auto record = std::make_shared<ProcessRecord>();
  auto process = startRecorded(filesystem_, work_, kChild, GetParam().arguments, record);
  ASSERT_NE(process, nullptr);
  EXPECT_GT(process->processId(), 0u);
  ASSERT_TRUE(record->waitForExit());
  {
    // The lock has to end with this block: the checks below call record.output(), which takes the
    // same non-recursive mutex and would deadlock.
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->exitCalls, 1);
    EXPECT_FALSE(record->outputAfterExit) << "a chunk arrived after the exit callback";
  }
  // Only a pipe held past the child's end waits for the bound.
  EXPECT_EQ(log.contains("s after it ended; reading stops"), GetParam().outputOutlivesChild);
  // Nothing is reported after the exit, so the record is read without its lock.
  GetParam().check(*record, work_);
}

INSTANTIATE_TEST_SUITE_P(
    Children,
    ProcessChildTest,
    ::testing::Values(
        ChildCase{"BurstsArriveInOrderInSmallChunks",
                  {"bursts", "1048576"},
                  false,
                  [](ProcessRecord& record, const std::string&) {
                    EXPECT_EQ(record.output(), pattern(1048576));
                    // 1048576 bytes in chunks of at most 4096 need at least 256 chunks. More than
                    // 256 means that at least one was shorter, so output is passed on before a
                    // full 4096 bytes have gathered.
                    EXPECT_GT(record.chunks.size(), 256u);
                    for (const std::string& chunk : record.chunks)
                      ASSERT_LE(chunk.size(), 4096u);
                    EXPECT_EQ(record.exitCode, 0);
                  }},
        ChildCase{"LastLineWithoutLineFeedComesBeforeTheExit",
                  {"print", "the last line, no line feed"},
                  false,
                  [](ProcessRecord& record, const std::string&) {
                    EXPECT_EQ(record.output(), "the last line, no line feed");
                    EXPECT_EQ(record.exitCode, 0);
                  }},
        ChildCase{"ExitStatus",
                  {"exit", "3"},
                  false,
                  [](ProcessRecord& record, const std::string&) {
                    EXPECT_EQ(record.exitCode, 3);
                    EXPECT_EQ(record.output(), "");
                  }},
        ChildCase{
            "DeathBySignalIsMinusTheSignal",
            {"signal", "11"},
            false,
            [](ProcessRecord& record, const std::string&) { EXPECT_EQ(record.exitCode, -11); }},
        // If the exit waited for the pipe's end it would come after 60 s, past the wait.
        ChildCase{"ProgramLeftBehindDoesNotHoldTheExit",
                  {"background"},
                  true,
                  [](ProcessRecord& record, const std::string&) {
                    EXPECT_EQ(record.exitCode, 0);
                    // The child prints the process id of the program it left behind. That this
                    // text arrived shows that output written before the exit is delivered even
                    // though the pipe is still open.
                    const pid_t left = std::stoi(record.output());
                    // Ends the leftover program so that it does not outlive the test; a result of
                    // 0 also shows that its id still existed after the child's exit was reported.
                    EXPECT_EQ(::kill(left, SIGKILL), 0);
                  }},
        ChildCase{"ArgumentsStdinAndWorkingDirectory",
                  {"args", "two words", "say \"hi\"", "", "back\\slash\\", "\\\"", "last"},
                  false,
                  [](ProcessRecord& record, const std::string& work) {
                    // The child writes each argument with its length in front, so `two words`
                    // arriving as two arguments would give `3:two` and `5:words`. The empty
                    // argument in the list has no line here. `stdin:eof` means that the child's
                    // input ends at once instead of waiting on the launcher's.
                    const std::string expected =
                        "9:two words\n"
                        "8:say \"hi\"\n"
                        "11:back\\slash\\\n"
                        "2:\\\"\n"
                        "4:last\n"
                        "stdin:eof\n"
                        "cwd:" +
                        std::filesystem::canonical(work).string() + "\n";
                    EXPECT_EQ(record.output(), expected);
                    EXPECT_EQ(record.exitCode, 0);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, TheLaunchersJavaToolOptionsStayBehind) {
  home_.set("JAVA_TOOL_OPTIONS", "-javaagent:/tmp/agent.jar");
  // A second variable serves as the control: it must arrive, so an environment emptied altogether
  // would not pass.
  home_.set("QUILL_TEST_KEPT", "kept");
  auto record = std::make_shared<ProcessRecord>();
  auto process = startRecorded(filesystem_, work_, kChild, {"env", "JAVA_TOOL_OPTIONS", "QUILL_TEST_KEPT"}, record);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(record->waitForExit());
  EXPECT_EQ(record->output(), "JAVA_TOOL_OPTIONS unset\nQUILL_TEST_KEPT=kept\n");
}

// The launcher blocks its quit signals in every thread; a game it starts must still stop on them.
TEST_F(ProcessTest, TheChildStartsWithNoSignalBlockedOrIgnored) {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGPIPE);
  sigset_t before;
  // A child inherits the signal mask of the thread that starts it, and both blocked and ignored
  // signals survive exec. Setting them here gives the child something that the start has to undo.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &quit, &before), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  auto record = std::make_shared<ProcessRecord>();
  auto process = startRecorded(filesystem_, work_, kChild, {"signals"}, record);
  // The child has already been started, so the test's own signal state can return. This comes
  // before the asserts on the process, because a failing assert leaves the function and would skip
  // it.
  sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(record->waitForExit());
  EXPECT_EQ(record->output(), "blocked:0 ignored:0\n");
}

TEST_F(ProcessTest, WorkingDirectoryIsMadeCanonical) {
  std::filesystem::create_directory(work_ + "/real");
  std::filesystem::create_directory_symlink(work_ + "/real", work_ + "/link");
  auto record = std::make_shared<ProcessRecord>();
  // Resolved step by step, `link` leads to `real`, `..` goes back to the work directory and the
  // second `link` leads to `real` again. The child must therefore report the path ending in
  // `/real`, with no link left in it.
  auto process = startRecorded(filesystem_, work_ + "/link/../link", kChild, {"args"}, record);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(record->waitForExit());
  EXPECT_EQ(record->output(),
            "stdin:eof\ncwd:" + std::filesystem::canonical(work_ + "/real").string() + "\n");
}

// Each case breaks one path and keeps the other valid: `.` is the existing work directory, and an
// empty executable stands for the helper program.
struct StartFailureCase {
  const char* name;
  std::string directory;   // below the work directory
  std::string executable;  // below the work directory; empty: the child
};

void PrintTo(const StartFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class ProcessStartFailureTest : public ProcessTest,
                                public ::testing::WithParamInterface<StartFailureCase> {};

// A path without a canonical form is empty: the start fails rather than run the child "here".
TEST_P(ProcessStartFailureTest, FailsWithTheSystemMessageAndReportsNothing) {
  const std::string executable =
      GetParam().executable.empty() ? kChild : work_ + "/" + GetParam().executable;
  auto process =
      Process::create(filesystem_, varnok::filesystem::path(work_ + "/" + GetParam().directory),
                      varnok::filesystem::path(executable), {"exit", "0"});
  // The path is empty exactly in the case that names a missing program. With a missing directory
  // the executable still resolves, so there the failure comes from the directory alone.
  EXPECT_EQ(process->executablePath().empty(), !GetParam().executable.empty());
  bool reported = false;
  std::string error;
  // Redirecting works before the start and does not depend on the paths; the missing file shows up
  // when start is called.
  ASSERT_TRUE(process->redirectOutput(error, [&](const std::string&) { reported = true; }));
  EXPECT_FALSE(process->start(error));
  EXPECT_EQ(error, std::system_category().message(ENOENT));
  EXPECT_EQ(process->processId(), 0u);
  EXPECT_FALSE(process->setExitCallback([&](int) { reported = true; }, error));
  // Destroying the object before the last check covers its destructor too: neither callback may
  // run then. Both refer to the local `reported`, which is still alive here.
  process.reset();
  EXPECT_FALSE(reported);
}

INSTANTIATE_TEST_SUITE_P(
    Paths,
    ProcessStartFailureTest,
    ::testing::Values(StartFailureCase{"MissingExecutable", ".", "no-such-program"},
                      StartFailureCase{"MissingWorkingDirectory", "no-such-dir", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, SecondExitCallbackReplacesTheFirst) {
  // The child waits for this file, so it is still running while both callbacks are registered.
  // Creating the file further down lets it end.
  const std::string gate = work_ + "/go";
  auto process = Process::create(filesystem_, varnok::filesystem::path(work_),
                                 varnok::filesystem::path(kChild), {"wait", gate});
  std::string error;
  ASSERT_TRUE(process->start(error)) << error;
  auto first = std::make_shared<ProcessRecord>();
  auto second = std::make_shared<ProcessRecord>();
  auto recordInto = [](std::shared_ptr<ProcessRecord> record) {
    return [record](int code) {
      std::lock_guard lock(record->mutex);
      record->exitCode = code;
      record->changed.notify_all();
    };
  };
  ASSERT_TRUE(process->setExitCallback(recordInto(first), error)) << error;
  ASSERT_TRUE(process->setExitCallback(recordInto(second), error)) << error;
  std::ofstream(gate).put('x');
  ASSERT_TRUE(second->waitForExit());
  EXPECT_EQ(second->exitCode, 0);
  // A limit of zero looks once without waiting. The exit has already gone to the second record, so
  // the first must still be empty.
  EXPECT_FALSE(first->waitForExit(std::chrono::seconds(0)));
  // Reported once: a registration after the report is refused, not left waiting forever.
  EXPECT_FALSE(process->setExitCallback(recordInto(first), error));
  EXPECT_FALSE(error.empty());
}

TEST_F(ProcessTest, ExitThatCameBeforeTheSubscriptionIsStillReported) {
  auto process = Process::create(filesystem_, varnok::filesystem::path(work_),
                                 varnok::filesystem::path(kChild), {"exit", "5"});
  std::string error;
  ASSERT_TRUE(process->start(error)) << error;
  // Waits until the child has ended and been collected while nobody is subscribed. The exit code 5
  // must therefore have been kept by Process, as the system no longer has it.
  ASSERT_TRUE(reapedWithin(static_cast<pid_t>(process->processId()), 20s));
  auto record = std::make_shared<ProcessRecord>();
  ASSERT_TRUE(process->setExitCallback(
      [record](int code) {
        std::lock_guard lock(record->mutex);
        record->exitCode = code;
        record->changed.notify_all();
      },
      error));
  ASSERT_TRUE(record->waitForExit());
  EXPECT_EQ(record->exitCode, 5);
}

TEST_F(ProcessTest, DestroyedWhileRunningLeavesTheChildRunningAndReapsIt) {
  testsupport::LogCapture log;
  const std::string gate = work_ + "/go";
  auto record = std::make_shared<ProcessRecord>();
  auto process = startRecorded(filesystem_, work_, kChild, {"wait", gate}, record);
  ASSERT_NE(process, nullptr);
  // Taken now because the object is gone after the reset, while the later checks still need the
  // id.
  const pid_t pid = static_cast<pid_t>(process->processId());
  process.reset();
  EXPECT_TRUE(log.contains("Warning: ")) << "no Warning logged";
  EXPECT_TRUE(log.contains("The io_service is still running work so signal it to stop.."));
  EXPECT_TRUE(log.contains("Joined!"));
  // Signal 0 delivers nothing and just checks that the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the child was ended with its object";
  std::ofstream(gate).put('x');
  // The child ends only after its Process object was destroyed, so whatever reaps it must not
  // depend on that object.
  EXPECT_TRUE(reapedWithin(pid, 20s)) << "the child was left a zombie";
  EXPECT_FALSE(record->waitForExit(std::chrono::seconds(0)))
      << "an exit was reported after the object had gone";
}

TEST_F(ProcessTest, KillReachesOnlyTheOwnChildAndOnlyOnce) {
  const auto unstarted = Process::create(filesystem_, varnok::filesystem::path(work_),
                                         varnok::filesystem::path(kChild), {"exit", "0"});
  EXPECT_FALSE(unstarted->kill()) << "nothing was started";

  auto running = std::make_shared<ProcessRecord>();
  // The test never creates this file, so the signal is what ends the child and the exit code must
  // be -SIGKILL, which is -9 on Linux.
  auto process = startRecorded(filesystem_, work_, kChild, {"wait", work_ + "/never"}, running);
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->kill());
  EXPECT_FALSE(process->kill()) << "a second signal";
  ASSERT_TRUE(running->waitForExit());
  EXPECT_EQ(*running->exitCode, -SIGKILL);

  // Once the exit is known the child is reaped: its id may name another process by now.
  auto ended = std::make_shared<ProcessRecord>();
  auto done = startRecorded(filesystem_, work_, kChild, {"exit", "0"}, ended);
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(ended->waitForExit());
  EXPECT_FALSE(done->kill());
}

TEST_F(ProcessTest, LastOwnerMayLetGoInsideTheExitCallback) {
  auto record = std::make_shared<ProcessRecord>();
  // The callback shares this holder and the holder owns the Process, so the two keep each other
  // alive until the callback clears the holder. The test needs the outer pointer to see that
  // happen.
  auto holder = std::make_shared<std::shared_ptr<Process>>();
  *holder = Process::create(filesystem_, varnok::filesystem::path(work_),
                            varnok::filesystem::path(kChild), {"print", "bye", "0"});
  std::string error;
  ASSERT_TRUE((*holder)->redirectOutput(error, [](const std::string&) {}));
  ASSERT_TRUE((*holder)->start(error)) << error;
  ASSERT_TRUE((*holder)->setExitCallback(
      [holder, record](int code) {
        // Drops the last owner while its callback is still running, so the destructor runs on the
        // callback's own thread and must not wait for that thread. `record` is used afterwards,
        // which requires the closure to outlive the Process it was registered with.
        holder->reset();
        std::lock_guard lock(record->mutex);
        record->exitCode = code;
        record->changed.notify_all();
      },
      error));
  ASSERT_TRUE(record->waitForExit());
  // The holder is cleared before the callback takes the record's mutex, so a wait that has seen
  // the exit code also sees the empty pointer.
  EXPECT_EQ(*holder, nullptr);
}

TEST_F(ProcessTest, HundredRunsLeaveNoDescriptorAndNoZombie) {
  const std::size_t before = openDescriptors();
  for (int run = 0; run < 100; ++run) {
    auto record = std::make_shared<ProcessRecord>();
    // The third argument comes back as the exit code. Record and process go out of scope on each
    // pass, so all hundred objects are destroyed before the descriptors are counted again.
    auto process = startRecorded(filesystem_, work_, kChild, {"print", "x", "1"}, record);
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(record->waitForExit());
    ASSERT_EQ(record->exitCode, 1);
  }
  EXPECT_EQ(openDescriptors(), before);
  siginfo_t info{};
  // P_ALL asks about all children of the test program, including one left by an earlier test. With
  // WNOHANG the call succeeds even if a child is merely still running, so failure with ECHILD
  // means that none remain.
  EXPECT_NE(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(errno, ECHILD) << "a child was left unreaped";
}

TEST(ProcessPipeNumbers, StartAtZeroAndCountUp) {
  // This style runs the test binary again for the death test, so the counter begins at 0 there.
  // The `fast` style would only fork and inherit the numbers already taken.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh test process, so that no earlier test has taken a number.
  EXPECT_EXIT(
      {
        const bool counted = Process::takePipeNumber() == 0 && Process::takePipeNumber() == 1 &&
                             Process::takePipeNumber() == 2;
        std::exit(counted ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The name joins the process id and the number: in a process with id 4242 it ends in `_4242_7`,
  // so two launchers running at once do not share a name.
  EXPECT_EQ(Process::pipeName(7),
            "\\\\.\\pipe\\quillmere_launcher_" + std::to_string(::getpid()) + "_7");
}

struct QuoteCase {
  const char* name;
  std::string argument;
  std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* out) {
  *out << c.name;
}

class QuoteArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgumentTest, WritesTheCommandLineForm) {
  EXPECT_EQ(quoteArgument(GetParam().argument), GetParam().quoted);
}

// An argument is put in quotes only when it holds a blank, another white-space character or a
// quote; otherwise it stays as it is, the empty one included. Backslashes are doubled just where a
// quote follows. The text `a\"b` becomes `"a\\\"b"`, and the last backslash of `a b\` is doubled
// because the closing quote comes next. Inner backslashes, as in `a\\b c`, keep their number.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    QuoteArgumentTest,
    ::testing::Values(QuoteCase{"Plain", "-Xmx2G", "-Xmx2G"},
                      QuoteCase{"Empty", "", ""},
                      QuoteCase{"BackslashesWithoutBlanks", "C:\\a\\b", "C:\\a\\b"},
                      QuoteCase{"BlankInPath", "/opt/my java/bin/java",
                                "\"/opt/my java/bin/java\""},
                      QuoteCase{"BackslashBeforeQuote", "a\\\"b", "\"a\\\\\\\"b\""},
                      QuoteCase{"TrailingBackslashWithBlank", "a b\\", "\"a b\\\\\""},
                      QuoteCase{"TabNewlineVerticalTab", "a\tb\nc\vd", "\"a\tb\nc\vd\""},
                      QuoteCase{"InnerBackslashesStay", "a\\\\b c", "\"a\\\\b c\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

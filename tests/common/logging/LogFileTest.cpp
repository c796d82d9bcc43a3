/*
 * Checks the way of a log record from the statement to the file or to another sink: its format,
 * the early records kept until a sink exists, truncating and appending, file modes, and logging
 * during exit. Some LogFileTest tests run launcher starts in child processes and read the file
 * left behind, while the others work in the test process itself. The log state belongs to the
 * whole process, so both fixtures reset it around each test, except at the start of a child.
 */
#include <date/date.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/logging/LogSystem.h"
#include "tests/common/logging/RecordFormat.h"
#include "tests/common/logging/TempHome.h"

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using varnok::filesystem::path;

namespace {

// Returns an empty string if the file cannot be opened. Binary mode leaves line ends as they were
// written.
std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> readLines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(file));
  // Splits at line feeds and not at records, so a record containing line feeds would give several
  // entries.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

mode_t modeOf(const std::string& file) {
  struct stat info {};
  // 0 stands for a failed stat and matches none of the expected modes. The mask drops the file
  // type and keeps the permission bits.
  return stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// What one launcher start does with the log: records before the file is chosen, then the file.
void startLikeTheLauncher(const std::string& workDir, const std::string& run) {
  // Four of the six statements reach the file; the two at Debug level are dropped, one before and
  // one after the opening.
  QUILL_LOG(Info) << run << " early one";
  QUILL_LOG(Debug) << run << " never written";
  QUILL_LOG_BREADCRUMB(Warning, startup) << run << " early two";
  varnok::filesystem::posix_filesystem filesystem;
  openLogFile(filesystem, path(workDir) / "launcher_log.txt", false);
  QUILL_LOG(Error) << run << " after opening";
  QUILL_LOG_REPORT(Debug) << run << " never written either";
  // The children must still exit with code 0 after this, so a Fatal statement has to return and
  // not abort.
  QUILL_LOG(Fatal) << run << " last";
}

// The children of death tests stand for launcher starts. They are started afresh (threadsafe
// style), so their log state begins as at load; they find the parent's directory in kDirVariable
// and leave their log state untouched until the test body runs.
constexpr char kDirVariable[] = "QUILL_LOG_TEST_DIR";

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child home_ stays null, so the directory belongs to the parent alone and outlives the
    // child.
    if (const char* inherited = std::getenv(kDirVariable)) {
      dir_ = inherited;
    } else {
      home_ = std::make_unique<TempHome>();
      dir_ = home_->dir();
      // Must be set before the first EXPECT_EXIT, because children inherit the environment when
      // they are started.
      setenv(kDirVariable, dir_.c_str(), 1);
      logging::resetForTesting();
    }
    workDir_ = dir_ + "/launcher-work";  // made by the log file, not by the temporary home
    logFile_ = workDir_ + "/launcher_log.txt";
  }
  void TearDown() override {
    // If this stayed set, the next test in this process would take itself for a child, reuse the
    // old directory and skip the reset.
    unsetenv(kDirVariable);
    unsetenv("TZ");
    logging::resetForTesting();
    if (HasFailure() && home_)
      home_->keep();
  }

  std::unique_ptr<TempHome> home_;
  std::string dir_;
  std::string workDir_;
  std::string logFile_;
};

TEST_F(LogFileTest, EveryRecordHasTheFormatEarlyRecordsFirstAndNoDebug) {
  setenv("TZ", "Asia/Kolkata", 1);  // records are in UTC whatever the local zone
  const auto before = std::chrono::system_clock::now();
  EXPECT_EXIT(
      {
        startLikeTheLauncher(workDir_, "first");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // EXPECT_EXIT waits for the child, so `before` and `after` enclose the time of each record.
  const auto after = std::chrono::system_clock::now();

  const std::vector<std::string> lines = readLines(logFile_);
  ASSERT_EQ(lines.size(), 4u) << readFile(logFile_);
  std::vector<std::string> messages;
  for (const std::string& text : lines) {
    Record record;
    ASSERT_TRUE(parseRecord(text, record)) << "not a record: " << text;
    EXPECT_EQ(record.file, "LogFileTest.cpp");
    std::istringstream stamp(record.date + " " + record.time);
    std::chrono::sys_time<std::chrono::nanoseconds> when;
    date::from_stream(stamp, "%F %T", when);
    ASSERT_FALSE(stamp.fail()) << text;
    EXPECT_GE(when, date::floor<std::chrono::seconds>(before) - std::chrono::minutes(1)) << text;
    // A stamp in local time would be 5 hours 30 minutes ahead, far more than the minute allowed
    // here.
    EXPECT_LE(when, after + std::chrono::minutes(1)) << text;
    messages.push_back(record.message);
  }
  EXPECT_THAT(messages, ElementsAre("first early one", "first early two", "first after opening",
                                    "first last"));
  // The child created both the directory and the file, and both must be closed to group and
  // others.
  EXPECT_EQ(modeOf(logFile_), 0600u);
  EXPECT_EQ(modeOf(workDir_), 0700u);
}

TEST_F(LogFileTest, NextStartTruncatesTheLog) {
  EXPECT_EXIT(
      {
        startLikeTheLauncher(workDir_, "first");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        startLikeTheLauncher(workDir_, "second");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  const std::string text = readFile(logFile_);
  EXPECT_THAT(text, Not(HasSubstr("first")));
  EXPECT_EQ(readLines(logFile_).size(), 4u) << text;
  EXPECT_THAT(text, HasSubstr("second early one"));
}

void writeAfterExitStep() {
  QUILL_LOG(Error) << "written during exit";
}

// Exit handlers run in reverse order of registration, so the one registered first runs last. That
// needs a child whose log state does not exist yet, which is why SetUp must not touch it there.
TEST_F(LogFileTest, RecordsAfterTheExitStepAreDropped) {
  EXPECT_EXIT(
      {
        // Registered before the log state exists, so it runs after the log's exit step.
        std::atexit(writeAfterExitStep);
        varnok::filesystem::posix_filesystem filesystem;
        openLogFile(filesystem, path(logFile_), false);
        QUILL_LOG(Info) << "written before exit";
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = readFile(logFile_);
  EXPECT_THAT(text, HasSubstr("written before exit"));
  EXPECT_THAT(text, Not(HasSubstr("written during exit")));
}

TEST_F(LogFileTest, RecordWithLineFeedsIsWrittenUnchangedWithOneLineFeed) {
  varnok::filesystem::posix_filesystem filesystem;
  openLogFile(filesystem, path(logFile_), false);
  QUILL_LOG(Info) << "one\ntwo\r\nthree";
  // The file is read while the log is still open, so a record has to be in it as soon as its
  // statement ends.
  const std::string text = readFile(logFile_);
  ASSERT_GE(text.size(), 15u);
  // 4 bytes for "one" and its line feed, 5 for "two" with both line end characters, 5 for "three"
  // and 1 for the final line feed make 15.
  EXPECT_EQ(text.substr(text.size() - 15), "one\ntwo\r\nthree\n");
}

TEST_F(LogFileTest, AppendKeepsTheEarlierRecords) {
  varnok::filesystem::posix_filesystem filesystem;
  openLogFile(filesystem, path(logFile_), false);
  QUILL_LOG(Info) << "from before";
  // Forgets the open file as a new process would, so the next call opens it afresh.
  logging::resetForTesting();
  // True appends; the false passed in the other tests truncates.
  openLogFile(filesystem, path(logFile_), true);
  QUILL_LOG(Info) << "appended";
  const std::vector<std::string> lines = readLines(logFile_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("from before"));
  EXPECT_THAT(lines[1], HasSubstr("appended"));
}

TEST_F(LogFileTest, UnopenableLogFileDropsRecordsQuietly) {
  // A regular file in place of the directory makes the opening fail for every user, while missing
  // permissions would not stop root.
  std::ofstream(dir_ + "/not-a-directory") << "x";
  varnok::filesystem::posix_filesystem filesystem;
  openLogFile(filesystem, path(dir_ + "/not-a-directory/launcher_log.txt"), false);
  // The sink counts as chosen even though the file could not be opened.
  EXPECT_TRUE(isExternalLoggerSet());
  QUILL_LOG(Info) << "goes nowhere";  // must neither throw nor crash
  EXPECT_EQ(readFile(dir_ + "/not-a-directory"), "x");
}

// The sinks a process can switch between, without a log file.
class LogSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::resetForTesting(); }
  void TearDown() override { logging::resetForTesting(); }

  // The sink refers to the caller's vector, which ends with the test body, so nothing may be
  // logged between that point and the reset in TearDown.
  static logging::Sink collectInto(std::vector<std::string>& records) {
    return [&records](std::string_view record) { records.emplace_back(record); };
  }
};

TEST_F(LogSinkTest, EarlyRecordsAreReplayedExactlyOnceToTheFirstSink) {
  QUILL_LOG(Info) << "early";
  EXPECT_FALSE(isExternalLoggerSet());
  std::vector<std::string> first, second;
  installLogSink(collectInto(first));
  QUILL_LOG(Info) << "late";
  installLogSink(collectInto(second));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_THAT(first[0], HasSubstr("] early"));
  EXPECT_THAT(first[1], HasSubstr("] late"));
  // Nothing was logged after the switch, so any entry here would be a second replay.
  EXPECT_TRUE(second.empty());
  EXPECT_TRUE(isExternalLoggerSet());
}

TEST_F(LogSinkTest, EarlyRecordsAreBoundedKeepingTheFirst) {
  // Five more than the 10000 that are kept, so "early 10000" to "early 10004" are lost.
  for (int i = 0; i < 10005; ++i) QUILL_LOG(Info) << "early " << i;
  std::vector<std::string> records;
  installLogSink(collectInto(records));
  ASSERT_EQ(records.size(), 10000u);
  EXPECT_THAT(records.front(), EndsWith("] early 0"));
  EXPECT_THAT(records.back(), EndsWith("] early 9999"));
}

TEST_F(LogSinkTest, ExternalLogSystemDoesNotReceiveEarlierRecords) {
  QUILL_LOG(Info) << "before the logger was handed in";
  std::vector<std::string> records;
  auto external = std::make_shared<logging::LogSystem>(collectInto(records));
  setExternalLogSystem(external);
  EXPECT_TRUE(isExternalLoggerSet());
  EXPECT_EQ(logging::currentLogSystem(), external);
  QUILL_LOG(Warning) << "after";
  // Unlike installLogSink, setExternalLogSystem replays nothing, so only the later record arrives.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], HasSubstr("] after"));
}

TEST_F(LogSinkTest, RecordWrittenByTheSinkItselfIsDroppedInsteadOfDeadlocking) {
  // Shared with the sink and the detached thread, because a thread that hangs would outlive this
  // test body.
  auto records = std::make_shared<std::vector<std::string>>();
  installLogSink([records](std::string_view record) {
    records->emplace_back(record);
    QUILL_LOG(Error) << "written from inside the sink";
  });
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // On a thread of its own, so that a deadlock fails the test instead of hanging it.
  std::thread([done] {
    QUILL_LOG(Info) << "outer";
    QUILL_LOG(Info) << "next";
    done->set_value();
  }).detach();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "a log statement inside the sink waited for the sink's own lock";
  // The second record shows that the block on nested statements ends with the outer one and does
  // not silence the thread for good.
  ASSERT_EQ(records->size(), 2u);
  EXPECT_THAT((*records)[0], EndsWith("] outer"));
  EXPECT_THAT((*records)[1], EndsWith("] next"));
}

TEST_F(LogSinkTest, RestoringTheFileSinkWithoutLogFileDropsRecords) {
  std::vector<std::string> forwarded;
  installLogSink(collectInto(forwarded));
  // The reset in SetUp left no log file, so this puts a sink in place that discards what it gets.
  restoreLogFileSink();
  QUILL_LOG(Info) << "dropped";
  EXPECT_TRUE(forwarded.empty());
}

TEST_F(LogSinkTest, RestoringTheFileSinkWritesToTheLogFileAgain) {
  TempHome home;
  const std::string file = home.dir() + "/launcher_log.txt";
  varnok::filesystem::posix_filesystem filesystem;
  openLogFile(filesystem, path(file), false);
  std::vector<std::string> forwarded;
  installLogSink(collectInto(forwarded));
  QUILL_LOG(Info) << "forwarded";
  restoreLogFileSink();
  QUILL_LOG(Info) << "in the file";
  ASSERT_EQ(forwarded.size(), 1u);
  const std::vector<std::string> lines = readLines(file);
  // The forwarded record is missing here: a sink replaces the file and does not write beside it.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("in the file"));
}

}  // namespace

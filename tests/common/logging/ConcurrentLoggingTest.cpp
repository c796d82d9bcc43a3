/*
 * Lets eight threads log while the log file is being opened, then reads the file back and checks
 * that no record was lost, split, mixed or moved out of order within its thread. A record logged
 * before the threads start must be the first line. Half of the threads' records also leave
 * breadcrumbs, and the number of those kept must stop at its limit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/utils/SentryAPI.h"
#include "tests/common/logging/RecordFormat.h"
#include "tests/common/logging/TempHome.h"

namespace {

// Threads logging at once must each get whole records: no record split or mixed with another.
TEST(ConcurrentLoggingTest, RecordsFromManyThreadsStayWhole) {
  logging::resetForTesting();
  SentryAPI::destroyInstanceForTesting();
  SentryAPI::initialize("r", "h", "1", "k", {"linux", "6.1", "x86_64"});
  TempHome home;
  const std::string file = home.dir() + "/launcher_log.txt";
  QUILL_LOG(Info) << "early";
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        // Odd records leave a breadcrumb as well: 100 per thread, 800 in all.
        if (i % 2) {
          QUILL_LOG_BREADCRUMB(Info, thread) << "thread " << t << " record " << i;
        } else {
          QUILL_LOG(Warning) << "thread " << t << " record " << i;
        }
      }
    });
  }
  // The file opens while the threads write: the early records must still come first.
  varnok::filesystem::posix_filesystem filesystem;
  openLogFile(filesystem, varnok::filesystem::path(file), false);
  for (auto& thread : threads)
    thread.join();

  std::ifstream in(file);
  std::string line;
  // Takes the early record off, so the loop below must count exactly 8 * 200 = 1600 lines.
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_THAT(line, ::testing::HasSubstr("] early"));
  std::map<int, int> nextPerThread;
  int count = 0;
  while (std::getline(in, line)) {
    Record record;
    ASSERT_TRUE(parseRecord(line, record)) << line;
    EXPECT_EQ(record.file, "ConcurrentLoggingTest.cpp");
    int thread = -1, index = -1;
    ASSERT_EQ(std::sscanf(record.message.c_str(), "thread %d record %d", &thread, &index), 2)
        << line;
    // A thread's entry starts at 0 on first use, so a missing or repeated record fails here too.
    EXPECT_EQ(index, nextPerThread[thread]++) << "records of one thread in order";
    ++count;
  }
  EXPECT_EQ(count, kThreads * kRecords);
  const Json::Value crumbs =
      SentryAPI::instance()->eventRecordForTesting()["breadcrumbs"]["values"];
  EXPECT_EQ(crumbs.size(), SentryAPI::kMaxBreadcrumbs);
  SentryAPI::destroyInstanceForTesting();
  logging::resetForTesting();
}

}  // namespace

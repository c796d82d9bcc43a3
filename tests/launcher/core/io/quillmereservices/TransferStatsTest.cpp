/*
 * Each row of the first table runs its calls on a fresh TransferStats, and toJson's result,
 * written as one line, is compared with a literal, so both the counting rules and the report's
 * exact shape are fixed. Two more tests bypass the table. One has eight threads record into a
 * shared object while reading it, joins them and checks the snapshot against computed sums; the
 * other checks the category names the report uses.
 */
#include "launcher/core/io/quillmereservices/TransferStats.h"

#include <gtest/gtest.h>

#include <json/writer.h>

#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace {

using io::quillmereservices::TransferCategory;
using io::quillmereservices::TransferCounts;
using io::quillmereservices::TransferStats;

// An empty indentation makes jsoncpp write no line breaks or blanks, so the expected texts can be
// one-line raw literals.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

TEST(TransferStatsTest, RecordsAndReportsAsTheTableSays) {
  struct Case {
    const char* name;
    std::function<void(TransferStats&)> record;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"nothing recorded is null", [](TransferStats&) {}, "null"},
      {"a success and a failure of one category",
       [](TransferStats& stats) {
         // Both transfers are counted, but the failed one's 80 ms stays out of the time: the sum
         // is 120, not 200.
         stats.record(TransferCategory::Profile, 120, true);
         stats.record(TransferCategory::Profile, 80, false);
       },
       R"({"categories":[{"category":"profile","numFailedTrans":1,"numSuccessTrans":1,"totalTransTimeMS":120}]})"},
      {"a login after a profile still comes first",
       [](TransferStats& stats) {
         // The report follows the categories' numeric values, not the order of recording, so its
         // text is stable for the same counts.
         stats.record(TransferCategory::Profile, 5, true);
         stats.record(TransferCategory::Login, 7, true);
       },
       R"({"categories":[{"category":"login","numFailedTrans":0,"numSuccessTrans":1,"totalTransTimeMS":7},{"category":"profile","numFailedTrans":0,"numSuccessTrans":1,"totalTransTimeMS":5}]})"},
      {"content of launchercontent: 204 succeeds, 304 and 404 fail, fraction dropped",
       [](TransferStats& stats) {
         // Only the 204 adds time: 12.9 is cut to 12, and the 3.0 of the two failures is left out.
         // A 304 counts as a failure although HTTP does not treat it as an error.
         stats.recordContentRequest("https://a.invalid/launchercontent/x.json", 204, 12.9);
         stats.recordContentRequest("https://a.invalid/launchercontent/x.json", 304, 3.0);
         stats.recordContentRequest("https://a.invalid/launchercontent/x.json", 404, 3.0);
       },
       R"({"categories":[{"category":"contentfulAzure","numFailedTrans":2,"numSuccessTrans":1,"totalTransTimeMS":12}]})"},
      {"other letter case and status 0 count under unknown",
       [](TransferStats& stats) {
         // The search for launchercontent in the URL respects letter case, so this address falls
         // under unknown. Status 0 counts as a failure, and its 1.0 ms is not added.
         stats.recordContentRequest("https://a.invalid/LauncherContent/x", 200, 1.0);
         stats.recordContentRequest("https://a.invalid/x", 0, 1.0);
       },
       R"({"categories":[{"category":"unknown","numFailedTrans":1,"numSuccessTrans":1,"totalTransTimeMS":1}]})"},
      {"a value outside the table keeps a record of its own",
       [](TransferStats& stats) {
         // Records are kept by numeric value, not by name. Value 9 has no name and is reported as
         // unknown too, so the report holds two entries of that name with times 1 and 2.
         stats.record(TransferCategory::Other, 1, true);
         stats.record(static_cast<TransferCategory>(9), 2, true);
       },
       R"({"categories":[{"category":"unknown","numFailedTrans":0,"numSuccessTrans":1,"totalTransTimeMS":1},{"category":"unknown","numFailedTrans":0,"numSuccessTrans":1,"totalTransTimeMS":2}]})"},
      {"the downloads' two categories",
       [](TransferStats& stats) {
         // Although awsCDN is recorded first, azureCDN leads the report. Its one transfer failed,
         // so its time stays 0.
         stats.record(TransferCategory::AwsCDN, 3, true);
         stats.record(TransferCategory::AzureCDN, 4, false);
       },
       R"({"categories":[{"category":"azureCDN","numFailedTrans":1,"numSuccessTrans":0,"totalTransTimeMS":0},{"category":"awsCDN","numFailedTrans":0,"numSuccessTrans":1,"totalTransTimeMS":3}]})"},
      {"negative and nonsense times add nothing",
       [](TransferStats& stats) {
         // A bad time does not discard the transfer: it still counts as a success and adds 0. NaN
         // needs this care because converting it to an integer is undefined in C++.
         stats.record(TransferCategory::Login, -50, true);
         stats.recordContentRequest("launchercontent", 200, -4.0);
         stats.recordContentRequest("launchercontent", 200, std::numeric_limits<double>::quiet_NaN());
       },
       R"({"categories":[{"category":"login","numFailedTrans":0,"numSuccessTrans":1,"totalTransTimeMS":0},{"category":"contentfulAzure","numFailedTrans":0,"numSuccessTrans":2,"totalTransTimeMS":0}]})"},
      {"the time sum stops at the largest count",
       [](TransferStats& stats) {
         // Two of these make 2^64 - 2, which still fits an unsigned 64-bit sum. The third would
         // wrap around, so the sum stays at 2^64 - 1 while the success count goes on to 3.
         stats.record(TransferCategory::Login, std::numeric_limits<std::int64_t>::max(), true);
         stats.record(TransferCategory::Login, std::numeric_limits<std::int64_t>::max(), true);
         stats.record(TransferCategory::Login, std::numeric_limits<std::int64_t>::max(), true);
       },
       R"({"categories":[{"category":"login","numFailedTrans":0,"numSuccessTrans":3,"totalTransTimeMS":18446744073709551615}]})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh object per row keeps one row's counts out of the next row's report.
    TransferStats stats;
    test.record(stats);
    EXPECT_EQ(compact(stats.toJson()), test.json);
  }
}

TEST(TransferStatsTest, CountsFromEightThreadsAtOnceAreAllKept) {
  TransferStats stats;
  constexpr int kThreads = 8;
  constexpr int kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&stats, t] {
      for (int i = 0; i < kEach; ++i) {
        // Odd threads record logins and even ones profiles, four threads each. Every fourth
        // transfer fails, so one thread gives 750 successes and 250 failures.
        stats.record(t % 2 ? TransferCategory::Login : TransferCategory::Profile, 2, i % 4 != 0);
        if (i % 100 == 0)
          (void)stats.toJson();  // reading while others record
      }
    });
  }
  // The snapshot is final only after each thread has ended; a thread destroyed without a join
  // would also terminate the program.
  for (auto& thread : threads)
    thread.join();
  const auto counts = stats.snapshot();
  // Per category this gives 6000 ms (3000 successes of 2 ms), 3000 successes and 1000 failures.
  // The factors are multiplied before the divisions, so integer division loses nothing.
  const TransferCounts expected{2u * 3 * kEach / 4 * kThreads / 2, 3u * kEach / 4 * kThreads / 2,
                                1u * kEach / 4 * kThreads / 2};
  EXPECT_EQ(counts.at(1), expected);
  EXPECT_EQ(counts.at(2), expected);
}

// The names are part of the report's format, so a renamed enumerator must not change them. Value
// 0, which has no name of its own, reads as unknown like Other.
TEST(TransferStatsTest, CategoryNamesAreTheReportNames) {
  const std::vector<std::pair<TransferCategory, std::string>> names = {
      {TransferCategory::Login, "login"},         {TransferCategory::Profile, "profile"},
      {TransferCategory::ContentfulAzure, "contentfulAzure"},
      {TransferCategory::AzureCDN, "azureCDN"},   {TransferCategory::AwsCDN, "awsCDN"},
      {TransferCategory::Other, "unknown"},       {static_cast<TransferCategory>(0), "unknown"}};
  for (const auto& [category, name] : names)
    EXPECT_EQ(io::quillmereservices::transferCategoryName(category), name);
}

}  // namespace

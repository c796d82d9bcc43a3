/*
 * Checks which migration file is chosen, where it is fetched from and which dates come back. The
 * choice is tested as a plain function. The fetch tests share a fixture with a fake server, a
 * network queue and a log capture: they route a file or drop the queue, fetch, and compare the
 * dates with the file's or the built-in ones. The server's journal then shows what was requested.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/accounts/MigrationDates.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/support/environment/LogCapture.h"

namespace {

using controller::Migration;

const char* const kFile = R"({"version": 7, "data": {"migrationStarts": "2030-01-01T00:00:00.000Z",
  "forcedMigrationStarts": "2031-01-01T00:00:00.000Z",
  "forcedMigrationEnds": "2032-01-01T00:00:00.000Z"}})";

// Compares all three dates, so a result that mixes dates of the file with built-in ones does not
// pass as the defaults.
bool sameDates(const Migration& a, const Migration& b) {
  return a.migrationStarts == b.migrationStarts &&
         a.forcedMigrationStarts == b.forcedMigrationStarts &&
         a.forcedMigrationEnds == b.forcedMigrationEnds;
}

TEST(MigrationDates, OnlyADevelopmentBuildOrTheTestingChannelTakesTheTestingFile) {
  struct Case {
    const char* version;
    const char* channel;
    bool testing;
  };
  // The channel is compared with its case, so "Testing" does not count. A "-development" version
  // takes the testing file even on the release channel.
  const Case cases[] = {{"1.2.3", "testing", true},
                        {"1.2.3", "Testing", false},
                        {"1.2.3", "release", false},
                        {"1.2.3-development", "release", true}};
  for (const Case& c : cases)
    EXPECT_EQ(controller::usesTestingMigrationFile(c.version, c.channel), c.testing)
        << c.version << " " << c.channel;
}

class MigrationDatesFetch : public ::testing::Test {
 protected:
  // The queue's worker takes the transfer library as it finds it when made.
  MigrationDatesFetch() {
    EXPECT_TRUE(varnok::net::CurlApi::load());
    queue = std::make_shared<varnok::net::NetQueue>();
  }

  fakes::FakeHttpService server;
  std::shared_ptr<varnok::net::NetQueue> queue;
  testsupport::LogCapture log;
};

TEST_F(MigrationDatesFetch, TheFileGivesItsDatesFromThePathOfItsKind) {
  for (const bool testing : {false, true}) {
    const std::string path = testing ? "/testing/accountMigration.json" : "/accountMigration.json";
    // The route of the first pass stays in place during the second and serves the same dates, so
    // only the journal's path proves which file was asked for.
    server.route("GET", path, [](const fakes::FakeRequest&) {
      return fakes::FakeResponse::text(kFile);
    });
    const Migration dates = controller::fetchAccountMigrationDates(queue, server.baseUrl(), testing);
    EXPECT_EQ(dates.migrationStarts, "2030-01-01T00:00:00.000Z") << path;
    EXPECT_EQ(dates.forcedMigrationEnds, "2032-01-01T00:00:00.000Z") << path;
    const auto journal = server.journal();
    // Stops the test here on an empty journal, since back() on it would be undefined.
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().path, path);
    EXPECT_EQ(journal.back().header("Charset"), "utf-8");
  }
}

TEST_F(MigrationDatesFetch, AnUnreadableOrMissingFileGivesTheBuiltInDates) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool reported;
  };
  // One bad date discards the whole file: "a" and "b" are valid strings, yet all three dates fall
  // back. A server error falls back too, but without a report.
  const Case cases[] = {
      {"not JSON", 200, "<html>", true},
      {"a number for a date", 200,
       R"({"version":1,"data":{"migrationStarts":5,"forcedMigrationStarts":"a","forcedMigrationEnds":"b"}})",
       true},
      {"server error", 500, "", false},
  };
  const auto reportsNamingTheFile = [] {
    std::size_t count = 0;
    for (const std::string& report : testsupport::LogCapture::reports())
      count += report.find("Account migration file could not be parsed") != std::string::npos;
    return count;
  };
  for (const Case& c : cases) {
    // Counted before each fetch, because reports of earlier cases may still be there; only growth
    // counts.
    const std::size_t before = reportsNamingTheFile();
    server.route("GET", "/accountMigration.json", [&c](const fakes::FakeRequest&) {
      return fakes::FakeResponse::text(c.body, c.status);
    });
    const Migration dates = controller::fetchAccountMigrationDates(queue, server.baseUrl(), false);
    EXPECT_TRUE(sameDates(dates, controller::defaultMigrationDates())) << c.name;
    EXPECT_EQ(reportsNamingTheFile() > before, c.reported) << c.name;
  }
  // The loop compares against the defaults themselves and would accept any values, so the dates
  // are pinned here.
  EXPECT_EQ(controller::defaultMigrationDates().migrationStarts, "2021-05-23T00:00:00.000Z");
  EXPECT_EQ(controller::defaultMigrationDates().forcedMigrationStarts, "2022-03-10T23:00:00.000Z");
  EXPECT_EQ(controller::defaultMigrationDates().forcedMigrationEnds, "2099-01-01T23:00:00.000Z");
}

TEST_F(MigrationDatesFetch, AReleasedQueueGivesTheBuiltInDatesWithoutARequest) {
  // The weak pointer does not keep the queue alive, so after the reset the fetch has nothing to
  // send with.
  std::weak_ptr<varnok::net::NetQueue> gone = queue;
  queue.reset();
  const Migration dates = controller::fetchAccountMigrationDates(gone, server.baseUrl(), false);
  EXPECT_TRUE(sameDates(dates, controller::defaultMigrationDates()));
  EXPECT_TRUE(server.journal().empty());
}

}  // namespace

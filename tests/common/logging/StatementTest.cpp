#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <iomanip>
#include <string>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/utils/SentryAPI.h"
#include "tests/support/environment/RecordedCrashEvents.h"

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

// Statements against a fresh in-memory crash reporter, records collected from the log system.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::resetForTesting();
    SentryAPI::destroyInstanceForTesting();
    SentryAPI::initialize("launcher-core@1.0", "crash.invalid", "42",
                          "0123456789abcdef0123456789abcdef", {"linux", "6.1", "x86_64"},
                          testsupport::recordingCrashTransport());
    installLogSink([this](std::string_view record) { records_.emplace_back(record); });
  }
  void TearDown() override {
    SentryAPI::destroyInstanceForTesting();
    PathAliases::instance().clearForTesting();
    logging::resetForTesting();
  }

  static Json::Value breadcrumbs() {
    return SentryAPI::instance()->eventRecordForTesting()["breadcrumbs"]["values"];
  }
  static std::vector<SentryAPI::CapturedEvent> events() {
    return testsupport::recordedCrashEvents();
  }
  static std::string prefix(const char* level, int line) {
    return std::string("[") + level + ": StatementTest.cpp(" + std::to_string(line) + ")] ";
  }

  std::vector<std::string> records_;
};

constexpr char kRecordPrefix[] =
    R"(\[Warning: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{7}: StatementTest\.cpp\([0-9]+\)\] )";

TEST_F(StatementTest, LoggedBreadcrumbRecordsTheWholeRecordBeforeWritingIt) {
  std::vector<Json::ArrayIndex> crumbsWhenWritten;
  installLogSink([&](std::string_view record) {
    records_.emplace_back(record);
    crumbsWhenWritten.push_back(breadcrumbs().size());
  });
  const auto before = std::chrono::system_clock::now();
  QUILL_LOG_BREADCRUMB(Warning, network) << "Timed out after " << 3 << " tries";
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_THAT(crumbsWhenWritten, ElementsAre(1u)) << "the breadcrumb comes before the record";
  EXPECT_THAT(records_[0], MatchesRegex(std::string(kRecordPrefix) + "Timed out after 3 tries"));
  const Json::Value crumbs = breadcrumbs();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0]["message"].asString(), records_[0]);
  EXPECT_EQ(crumbs[0]["level"].asString(), "warning");
  EXPECT_EQ(crumbs[0]["category"].asString(), "network");
  EXPECT_EQ(crumbs[0]["type"].asString(), "default");
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(crumbs[0]["timestamp"].asInt64(), seconds);
  EXPECT_LE(crumbs[0]["timestamp"].asInt64(), seconds + 60);
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(StatementTest, BreadcrumbOnlyHasThePrefixWithoutTimeAndNoRecord) {
  const int line = __LINE__ + 1;
  QUILL_BREADCRUMB(Info, auth) << "Signed in";
  EXPECT_THAT(records_, IsEmpty());
  const Json::Value crumbs = breadcrumbs();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0]["message"].asString(), prefix("Info", line) + "Signed in");
  EXPECT_EQ(crumbs[0]["category"].asString(), "auth");
}

TEST_F(StatementTest, LoggedReportSendsTheRecordAsAnEvent) {
  const int line = __LINE__ + 1;
  QUILL_LOG_REPORT(Fatal) << "Disk full";
  ASSERT_EQ(records_.size(), 1u);
  const auto captured = events();
  ASSERT_EQ(captured.size(), 1u);
  const std::string culprit = "StatementTest.cpp(" + std::to_string(line) + ")";
  EXPECT_EQ(captured[0].level, logging::Level::Fatal);
  EXPECT_EQ(captured[0].culprit, culprit);
  EXPECT_EQ(captured[0].message, culprit + " Disk full");
  EXPECT_THAT(breadcrumbs(), IsEmpty());
}

TEST_F(StatementTest, ReportOnlyHasNoRecordAndDefaultsToItsLevel) {
  const int line = __LINE__ + 1;
  QUILL_REPORT(Warning) << "Odd answer";
  EXPECT_THAT(records_, IsEmpty());
  const auto captured = events();
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].level, logging::Level::Warning);
  EXPECT_EQ(captured[0].culprit, "StatementTest.cpp(" + std::to_string(line) + ")");
  EXPECT_EQ(captured[0].message, captured[0].culprit + " Odd answer");
}

TEST_F(StatementTest, DebugStatementsOfEveryFormProduceNothing) {
  QUILL_LOG(Debug) << "plain";
  QUILL_LOG_BREADCRUMB(Debug, game) << "logged breadcrumb";
  QUILL_BREADCRUMB(Debug, game) << "breadcrumb only";
  QUILL_LOG_REPORT(Debug) << "logged report";
  QUILL_REPORT(Debug) << "report only";
  logging::BreadcrumbLine(logging::Level::Info, __FILE__, __LINE__, logging::Category::game,
                          "default")
          .attach(QUILL_LOG(Debug))
      << "an Info breadcrumb with a Debug line";
  EXPECT_THAT(records_, IsEmpty());
  EXPECT_THAT(breadcrumbs(), IsEmpty());
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(StatementTest, EmptyLoggedBreadcrumbStillRecordsThePrefix) {
  QUILL_LOG_BREADCRUMB(Warning, file);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_THAT(records_[0], MatchesRegex(kRecordPrefix));
  ASSERT_EQ(breadcrumbs().size(), 1u);
  EXPECT_EQ(breadcrumbs()[0]["message"].asString(), records_[0]);
}

TEST_F(StatementTest, CategoriesHaveTheirNamesAndOutsideValuesAreUnknown) {
  std::vector<std::string> names;
  for (int value = 0; value <= 19; ++value) {
    logging::BreadcrumbLine(logging::Level::Info, __FILE__, __LINE__,
                            static_cast<logging::Category>(value), "default")
        << "x";
  }
  for (const Json::Value& crumb : breadcrumbs())
    names.push_back(crumb["category"].asString());
  EXPECT_THAT(names, ElementsAre("startup", "shutdown", "auth", "messaging", "game", "network",
                                 "analytics", "product", "skins", "thread", "modeldata", "config",
                                 "xboxlive", "test", "update", "file", "parsing",
                                 "quillmereservices", "franchiseservices", "unknown"));
}

TEST_F(StatementTest, LevelsOutsideTheTableHaveFallbackNames) {
  const auto invalid = static_cast<logging::Level>(7);
  logging::BreadcrumbLine(invalid, __FILE__, __LINE__, logging::Category::test, "default") << "x";
  ASSERT_EQ(breadcrumbs().size(), 1u);
  EXPECT_EQ(breadcrumbs()[0]["level"].asString(), "unknown");
  EXPECT_THAT(breadcrumbs()[0]["message"].asString(), StartsWith("[INVALID: "));
}

TEST_F(StatementTest, BreadcrumbsAreScrubbedOfRegisteredSecrets) {
  SentryAPI::addToLoggingBlacklist("s3cr3t-token");
  QUILL_BREADCRUMB(Info, auth) << "token s3cr3t-token and s3cr3t-token";
  ASSERT_EQ(breadcrumbs().size(), 1u);
  EXPECT_THAT(breadcrumbs()[0]["message"].asString(), HasSubstr("token ... and ..."));
}

TEST_F(StatementTest, PathsAreShownByAliasAndEmptyPathsAddNothing) {
  PathAliases::instance().setAlias(varnok::filesystem::path("/home/user1"), "%USERPROFILE%");
  QUILL_LOG_BREADCRUMB(Info, file) << "[" << varnok::filesystem::path() << "] "
                                   << varnok::filesystem::path("/home/user1/Documents/notes.txt");
  QUILL_LOG(Info) << varnok::filesystem::path("/srv/games/launcher_log.txt");
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_THAT(records_[0], HasSubstr("] [] %USERPROFILE%/Documents/notes.txt"));
  EXPECT_THAT(records_[1], HasSubstr("] /.../launcher_log.txt"));
  EXPECT_EQ(breadcrumbs()[0]["message"].asString(), records_[0]);
}

TEST_F(StatementTest, PathsInBreadcrumbStatementsAreScrubbed) {
  SentryAPI::addToLoggingBlacklist("user1");
  PathAliases::instance().setAlias(varnok::filesystem::path("/srv"), "<srv>");
  QUILL_LOG_BREADCRUMB(Info, file) << varnok::filesystem::path("/srv/user1/x");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_THAT(records_[0], HasSubstr("] <srv>/.../x"));
}

TEST_F(StatementTest, WithoutCrashReporterStatementsStillWriteTheirRecords) {
  SentryAPI::destroyInstanceForTesting();
  QUILL_LOG_BREADCRUMB(Info, startup) << "one";
  QUILL_LOG_REPORT(Error) << "two";
  QUILL_BREADCRUMB(Info, startup) << "three";
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_THAT(records_[0], HasSubstr("] one"));
  EXPECT_THAT(records_[1], HasSubstr("] two"));
}

TEST_F(StatementTest, FailedStreamDeliversNothing) {
  const char* missing = nullptr;
  QUILL_LOG(Info) << "before " << missing << " after";
  QUILL_LOG_BREADCRUMB(Info, test) << "before " << missing << " after";
  QUILL_REPORT(Error) << "before " << missing << " after";
  EXPECT_THAT(records_, IsEmpty());
  EXPECT_THAT(breadcrumbs(), IsEmpty());
  EXPECT_THAT(events(), IsEmpty());
}

// Statements share streams: none inherits another's format or failure, and a statement whose
// operand logs in turn gets a stream of its own.
TEST_F(StatementTest, EachStatementFormatsAsOnANewStream) {
  QUILL_LOG(Info) << std::hex << std::setfill('*') << std::setprecision(2) << std::boolalpha
                  << std::left << 255 << ' ' << true;
  const char* missing = nullptr;
  QUILL_LOG(Warning) << "failed " << missing;
  const auto logsInTurn = [] {
    QUILL_LOG(Info) << "inner";
    return "outer";
  };
  QUILL_LOG(Info) << logsInTurn() << ' ' << 255 << ' ' << 3.14159 << ' ' << true << ' '
                  << std::setw(4) << 7;
  ASSERT_EQ(records_.size(), 3u);
  EXPECT_THAT(records_[0], EndsWith("] ff true"));
  EXPECT_THAT(records_[1], EndsWith("] inner"));
  EXPECT_THAT(records_[2], EndsWith("] outer 255 3.14159 1    7"));
}

TEST_F(StatementTest, MovedFromLineWritesNothing) {
  {
    logging::LogLine target;
    logging::LogLine source(logging::Level::Info, __FILE__, __LINE__);
    source << "moved once";
    target = std::move(source);
    target = std::move(target);  // self-assignment changes nothing
  }
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_THAT(records_[0], HasSubstr("] moved once"));
}

TEST_F(StatementTest, MovingOverAnActiveLineDropsItsText) {
  {
    logging::LogLine target(logging::Level::Info, __FILE__, __LINE__);
    target << "overwritten";
    logging::LogLine source(logging::Level::Error, __FILE__, __LINE__);
    source << "kept";
    target = std::move(source);
  }
  ASSERT_EQ(records_.size(), 1u);  // the source got the emptied stream: an empty record is none
  EXPECT_THAT(records_[0], HasSubstr("] kept"));
}

}  // namespace
